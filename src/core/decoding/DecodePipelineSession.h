#pragma once

#include "decoding/DecodePipeline.h"
#include "decoding/Decoder.h"

#include <memory>
#include <optional>
#include <stop_token>

namespace AurenMediaBackend {

class Stream;

// One source being decoded: its byte stream (none for local sources), its
// decoder and a stop source of its own. The stop token reaches the stream
// reads and seeks, the decode loop and the samples callback.
//
// Created on the owner or pre-warm thread; while it is the pipeline's current
// session only the decode thread uses its decoder. Destruction (on any
// thread) destroys the decoder first, then detaches and stops the stream on
// the stream's own thread.
struct DecodePipeline::Session
{
    Session(DecodePipeline *pipeline, std::shared_ptr<Stream> stream, std::uint64_t serial);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    DecodePipeline *const pipeline;
    const std::shared_ptr<Stream> stream;
    const std::uint64_t serial; // tells a stale decoder report from the current one
    // Shared so that the owner thread can call it with stateMutex released
    // while the decode thread retires it.
    std::shared_ptr<Decoder> decoder;
    bool preInitialized = false;       // the decoder's initialize() already succeeded elsewhere
    std::optional<FormatReady> format; // set together with preInitialized
    std::stop_source stopSource;       // not linked to the decode thread's

    // Decoder callables over the stream, carrying this session's stop token.
    Decoder::ReadFunction makeReadFunction() const;
    Decoder::SeekFunction makeSeekFunction() const;
    Decoder::TimeSeekFunction makeTimeSeekFunction() const;
};

} // namespace AurenMediaBackend
