// An image allocator that refuses every allocation, as an exhausted heap
// would: either as the library's own error or as std::bad_alloc.
#pragma once

#include <new>

#include <opencv2/core.hpp>

class RefusingAllocator : public cv::MatAllocator {
public:
    explicit RefusingAllocator(bool as_library_error) : as_library_error_(as_library_error) {}
    cv::UMatData *allocate(int, const int *, int, void *, size_t *, cv::AccessFlag, cv::UMatUsageFlags) const override {
        if (as_library_error_) CV_Error(cv::Error::StsNoMem, "refused");
        throw std::bad_alloc();
    }
    bool allocate(cv::UMatData *, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    void deallocate(cv::UMatData *) const override {}

private:
    bool as_library_error_;
};
