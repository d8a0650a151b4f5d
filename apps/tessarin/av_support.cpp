/*
 * Wraps FFmpeg allocations so that failure throws, turns error codes into HostError, and keeps
 * recent library errors in memory. Once install() has set the log callback, error messages are
 * numbered and stored under one mutex. A caller notes errors() before its work and later passes
 * that number to said_since() or take_since() to get only what came after.
 */
#include "av_support.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>

namespace tessarin::cli {

using host::HostError;

Packet new_packet() {
    Packet p(av_packet_alloc());
    if (!p) throw_out_of_memory("allocating a packet");
    return p;
}

Frame new_frame() {
    Frame f(av_frame_alloc());
    if (!f) throw_out_of_memory("allocating a frame");
    return f;
}

Codec new_codec(const AVCodec *codec) {
    Codec c(avcodec_alloc_context3(codec));
    if (!c) throw_out_of_memory("allocating a codec");
    return c;
}

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A rate counts only if both its parts are positive, so an unset 0/0 average falls through to the
// base rate.
AVRational declared_frame_rate(const AVStream *st) {
    for (const AVRational rate : {st->avg_frame_rate, st->r_frame_rate})
        if (rate.num > 0 && rate.den > 0) return rate;
    return {0, 1};
}

AVRational frame_rate_of(const AVStream *st) {
    const AVRational rate = declared_frame_rate(st);
    return rate.num > 0 ? rate : AVRational{25, 1};
}

bool is_out_of_memory(int code) { return code == AVERROR(ENOMEM); }

// The log texts are matched as substrings, because some failures return a generic code and leave
// only the message as a sign.
bool looks_out_of_memory(int code, int error_number, const std::string &said) {
    if (is_out_of_memory(code) || error_number == ENOMEM) return true;
    for (const char *sign : {"get_buffer() failed", "malloc of size", "Cannot allocate memory", "Out of memory"})
        if (said.find(sign) != std::string::npos) return true;
    return false;
}

void throw_out_of_memory(const std::string &doing) {
    throw HostError("out of memory " + doing + " (the system or a limit such as ulimit -v has no more for it)");
}

std::string ffmpeg_says(const std::string &message) { return message.empty() ? "" : " (ffmpeg: " + message + ")"; }

void throw_av(int code, const std::string &doing) {
    if (is_out_of_memory(code)) throw_out_of_memory(doing);
    throw HostError(doing + ": " + av_error_text(code));
}

namespace library_log {
namespace {

// Library threads (frame-threaded decoders, encoders) log too.
std::mutex lock;
// Counts all errors ever logged, not those still kept, so numbers stay valid as marks after old
// messages are dropped.
long count = 0;
std::deque<Message> kept; // the last few hundred

// FFmpeg calls this from whichever thread logs. Higher levels are less severe, so the first test
// drops warnings and below; text beyond 1023 characters is cut.
void on_message(void *object, int level, const char *format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    std::string name;
    std::int64_t packet = -1;
    if (object) {
        // By FFmpeg's convention a logging object starts with a pointer to its AVClass. The cast
        // to AVCodecContext is valid only when that class is the codec one.
        const AVClass *cls = *static_cast<AVClass **>(object);
        if (cls && cls->item_name) name = cls->item_name(object);
        if (cls == avcodec_get_class()) packet = static_cast<AVCodecContext *>(object)->reordered_opaque;
    }
    std::lock_guard<std::mutex> guard(lock);
    kept.push_back({++count, name, text, packet});
    if (kept.size() > 400) kept.pop_front();
}

} // namespace

void install() { av_log_set_callback(on_message); }

long errors() {
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

// `since` moves to the running count, so a second call returns only newer messages. Those pushed
// out by the limit of 400 are not returned.
std::vector<Message> take_since(long &since) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Message> taken;
    for (const Message &m : kept)
        if (m.number > since) taken.push_back(m);
    since = count;
    return taken;
}

// Numbers rise along the queue, so checking the newest message is enough.
std::string last_error_since(long since) {
    std::lock_guard<std::mutex> guard(lock);
    if (kept.empty() || kept.back().number <= since) return "";
    return kept.back().line();
}

std::string said_since(long since, int code) {
    const std::string said = last_error_since(since);
    return said.empty() ? av_error_text(code) : said;
}

} // namespace library_log

} // namespace tessarin::cli
