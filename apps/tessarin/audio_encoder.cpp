/*
 * Turns the packets of one audio stream into packets of another codec, cutting the samples to the
 * stretch rendered. Data runs from packet() through decoded(), which trims, and resample(), which
 * fills the sample queue, to drain_fifo(), which cuts the queue into chunks for encode(). The
 * first kept sample sets next_pts_, and from then on timestamps are counted in samples, not read
 * from the input. end_at() affects only frames decoded after it, so it belongs before the packets;
 * finish() comes last, as it flushes both codecs.
 */
#include "audio_encoder.h"

#include <algorithm>
#include <vector>

namespace tessarin::cli {

using host::HostError;

// mark_ is taken before any codec is opened, so fail() can quote an error logged during this setup
// as well as later ones. The output stream takes its parameters from the encoder only after
// avcodec_open2, which fills in details such as the extradata and the frame size.
AudioEncoder::AudioEncoder(const AVStream *in, const AudioEncoding &encoding, const AVOutputFormat *format,
                           AVStream *out, const std::string &label)
    : in_time_base_(in->time_base), label_(label), frame_(new_frame()), chunk_(new_frame()), packet_(new_packet()),
      mark_(library_log::errors()) {
    const AVCodec *decoder = avcodec_find_decoder(in->codecpar->codec_id);
    if (!decoder) throw HostError("audio stream " + label + ": FFmpeg cannot decode it");
    decoder_ = new_codec(decoder);
    if (int rc = avcodec_parameters_to_context(decoder_.get(), in->codecpar); rc < 0) fail(rc, "opening its decoder");
    decoder_->pkt_timebase = in->time_base;
    if (int rc = avcodec_open2(decoder_.get(), decoder, nullptr); rc < 0) fail(rc, "opening its decoder");

    encoder_ = audio_encoder_context(encoding, format);
    if (int rc = avcodec_open2(encoder_.get(), encoding.codec, nullptr); rc < 0) fail(rc, "opening its encoder");
    if (int rc = avcodec_parameters_from_context(out->codecpar, encoder_.get()); rc < 0) fail(rc, "opening its encoder");
    out->time_base = encoder_->time_base;
    out->disposition = in->disposition;
    av_dict_copy(&out->metadata, in->metadata, 0);
    av_dict_set(&out->metadata, "encoder", (std::string(LIBAVCODEC_IDENT) + " " + encoding.codec->name).c_str(), 0);
    // A frame_size of 0 means the encoder takes chunks of any length, so 1024 is used. The queue
    // below starts at four chunks and grows when a write needs more.
    chunk_samples_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, chunk_samples_ * 4));
    if (!fifo_) throw_out_of_memory("re-encoding audio stream " + label);
}

// Quotes the last library error logged since construction, or the text of rc if none was logged.
// It always throws, so callers must release raw allocations before calling it.
void AudioEncoder::fail(int rc, const std::string &doing) {
    if (is_out_of_memory(rc)) throw_out_of_memory("re-encoding audio stream " + label_);
    throw HostError("audio stream " + label_ + ": " + doing + " failed" + ffmpeg_says(library_log::said_since(mark_, rc)));
}

// The end stays in the caller's units; decoded() rescales it to the sample rate of each frame it
// trims.
void AudioEncoder::end_at(std::int64_t end, AVRational base) {
    end_ = end;
    end_base_ = base;
}

// A null packet puts the decoder into draining mode, which is how finish() gets its delayed
// frames. Receiving until EAGAIN or EOF empties the decoder, so that it can accept the next
// packet.
void AudioEncoder::packet(AVPacket *packet, const std::function<void(AVPacket *)> &write) {
    int rc = avcodec_send_packet(decoder_.get(), packet);
    if (rc < 0 && rc != AVERROR(EAGAIN)) fail(rc, "decoding");
    while ((rc = avcodec_receive_frame(decoder_.get(), frame_.get())) == 0) {
        decoded(frame_.get(), write);
        av_frame_unref(frame_.get());
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) fail(rc, "decoding");
}

void AudioEncoder::decoded(const AVFrame *frame, const std::function<void(AVPacket *)> &write) {
    // The resampler is built from the first decoded frame, whose layout, format and rate are those
    // of the actual samples, and is then kept, since it holds samples between calls.
    if (!resampler_) {
        SwrContext *s = nullptr;
        int rc = swr_alloc_set_opts2(&s, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                                     const_cast<AVChannelLayout *>(&frame->ch_layout), static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                     0, nullptr);
        if (rc < 0) fail(rc, "resampling");
        resampler_.reset(s);
        if ((rc = swr_init(s)) < 0) fail(rc, "resampling");
    }
    // One tick of this base is one input sample, so times rescaled to it are sample counts.
    const AVRational in_rate{1, frame->sample_rate};
    const bool timed = frame->best_effort_timestamp != AV_NOPTS_VALUE;
    // The frame's first sample, counted from the output's start; the
    // samples before that start and from the stretch's end on are cut off.
    const std::int64_t first = timed ? av_rescale_q(frame->best_effort_timestamp, in_time_base_, in_rate) : 0;
    // At 48000 Hz a frame with first = -480 gets from = 480 and loses its first 480 samples. With
    // the end at one second, a frame of 1024 samples at first = 47616 gets to = 48000 - 47616 =
    // 384. A frame without a timestamp is kept whole.
    const std::int64_t from = timed ? std::max<std::int64_t>(0, -first) : 0;
    std::int64_t to = frame->nb_samples;
    if (timed && end_ != AV_NOPTS_VALUE) to = std::min(to, av_rescale_q(end_, end_base_, in_rate) - first);
    // This return comes before next_pts_ is set, so a frame that is cut off entirely cannot fix
    // the start time.
    if (to <= from) return;
    if (next_pts_ == AV_NOPTS_VALUE) next_pts_ = av_rescale_q(first + from, in_rate, encoder_->time_base);
    const int skip = static_cast<int>(from);

    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int bytes = av_get_bytes_per_sample(format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = frame->ch_layout.nb_channels;
    // Planar audio has one pointer per channel, packed audio a single pointer to interleaved
    // samples. Skipping 480 samples of 16-bit stereo moves each planar pointer by 960 bytes, but
    // the packed one by 1920.
    std::vector<const std::uint8_t *> in(static_cast<std::size_t>(planar ? channels : 1));
    for (std::size_t c = 0; c < in.size(); ++c)
        in[c] = frame->extended_data[c] + static_cast<std::ptrdiff_t>(skip) * bytes * (planar ? 1 : channels);
    resample(in.data(), static_cast<int>(to - from));
    drain_fifo(false, write);
}

void AudioEncoder::resample(const std::uint8_t **in, int count) {
    // An upper bound that includes samples the resampler has buffered. The allocation below asks
    // for at least one sample, because a size of zero is an error there.
    const int room = swr_get_out_samples(resampler_.get(), count);
    std::uint8_t **out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, encoder_->ch_layout.nb_channels, std::max(room, 1),
                                           encoder_->sample_fmt, 0) < 0)
        throw_out_of_memory("re-encoding audio stream " + label_);
    int made = swr_convert(resampler_.get(), out, room, in, count);
    if (made > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(out), made) < made) made = AVERROR(ENOMEM);
    // out[0] owns the sample block for all channels and out the pointer array. Both are freed
    // before fail() throws, or they would leak.
    av_freep(&out[0]);
    av_freep(&out);
    if (made < 0) fail(made, "resampling");
}

// Without `all` only full chunks leave the queue: 2500 samples with a chunk size of 1024 give two
// chunks and leave 452 waiting. With `all` those 452 go out as a final short chunk.
void AudioEncoder::drain_fifo(bool all, const std::function<void(AVPacket *)> &write) {
    while (av_audio_fifo_size(fifo_.get()) >= (all ? 1 : chunk_samples_)) {
        const int n = std::min(chunk_samples_, av_audio_fifo_size(fifo_.get()));
        // The encoder may still hold a reference to the last chunk, so each round drops ours and
        // gets a new buffer instead of overwriting the old one.
        av_frame_unref(chunk_.get());
        chunk_->nb_samples = n;
        chunk_->format = encoder_->sample_fmt;
        chunk_->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&chunk_->ch_layout, &encoder_->ch_layout);
        if (int rc = av_frame_get_buffer(chunk_.get(), 0); rc < 0) fail(rc, "encoding");
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(chunk_->data), n) < n)
            fail(AVERROR(EINVAL), "encoding");
        chunk_->pts = next_pts_;
        next_pts_ += n;
        encode(chunk_.get(), write);
    }
}

// A null frame starts the encoder's draining; the loop then ends with EOF instead of EAGAIN. The
// packet is unreferenced after `write` returns, so the callback must take its own reference to
// keep the data.
void AudioEncoder::encode(const AVFrame *frame, const std::function<void(AVPacket *)> &write) {
    int rc = avcodec_send_frame(encoder_.get(), frame);
    if (rc < 0) fail(rc, "encoding");
    while ((rc = avcodec_receive_packet(encoder_.get(), packet_.get())) == 0) {
        write(packet_.get());
        av_packet_unref(packet_.get());
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) fail(rc, "encoding");
}

// The order follows the data: decoder, resampler, queue, encoder. Flushing the encoder earlier
// would make it refuse the samples still to come.
void AudioEncoder::finish(const std::function<void(AVPacket *)> &write) {
    packet(nullptr, write);
    // If no sample was kept, next_pts_ is unset and nothing was queued, so only the encoder is
    // flushed.
    if (resampler_ && next_pts_ != AV_NOPTS_VALUE) {
        // What the resampler still holds.
        if (swr_get_out_samples(resampler_.get(), 0) > 0) resample(nullptr, 0);
        drain_fifo(true, write);
    }
    encode(nullptr, write);
}

} // namespace tessarin::cli
