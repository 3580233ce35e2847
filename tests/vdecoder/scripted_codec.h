// A stand-in for "VCU1:" that answers from a script: each DECODE gets the next scripted result,
// and every request is recorded. Installing it replaces the real codec model for the rest of the
// test program (each test runs as a program of its own).
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "host/stream_device.h"
#include "video_codec.h"

namespace scripted_codec {

struct Request {
    DWORD code;
    std::vector<DWORD> words;
};

struct Script {
    std::mutex lock;
    std::vector<Request> requests;
    std::deque<std::vector<DWORD>> results; // DecodeResult words, one per DECODE
    DWORD sequence[SEQ_WORDS] {};
    bool refuse_init { false };

    // What one test scripted and recorded must not reach the next one of the same program.
    void reset()
    {
        std::lock_guard guard(lock);
        requests.clear();
        results.clear();
        std::memset(sequence, 0, sizeof sequence);
        refuse_init = false;
    }
    std::vector<DWORD> released()
    {
        std::lock_guard guard(lock);
        std::vector<DWORD> indexes;
        for (auto& request : requests) {
            if (request.code == VPU_DEC_RELEASE_FRAME)
                indexes.push_back(request.words.at(0));
        }
        return indexes;
    }
    const Request* last(DWORD code)
    {
        std::lock_guard guard(lock);
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->code == code)
                return &*it;
        }
        return nullptr;
    }
};

inline Script& script()
{
    static Script the;
    return the;
}

class Open final : public host::StreamOpen {
public:
    host::ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out, DWORD& returned) override
    {
        auto& s = script();
        std::lock_guard guard(s.lock);
        Request request { code, std::vector<DWORD>(in.size() / 4) };
        if (!in.empty())
            std::memcpy(request.words.data(), in.data(), request.words.size() * 4);
        s.requests.push_back(request);
        returned = 0;
        if (code == VPU_DEC_INIT && s.refuse_init)
            return host::Error::win32(ERROR_NOT_SUPPORTED);
        if (code == VPU_DEC_SEQ_HEADER && out.size() >= sizeof s.sequence)
            std::memcpy(out.data(), s.sequence, sizeof s.sequence);
        if (code == VPU_DEC_DECODE) {
            std::vector<DWORD> words(DEC_WORDS, 0);
            words[DEC_DECODED_INDEX] = DWORD(-1);
            words[DEC_DISPLAY_INDEX] = DWORD(-1);
            if (!s.results.empty()) {
                words = s.results.front();
                s.results.pop_front();
            }
            std::memcpy(out.data(), words.data(), std::min(out.size(), words.size() * 4));
        }
        return {};
    }
};

class Driver final : public host::StreamDriver {
public:
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD, DWORD) override { return std::unique_ptr<host::StreamOpen>(new Open()); }
};

inline void install()
{
    host::register_stream_driver(u"VCU1:", [] { return std::unique_ptr<host::StreamDriver>(new Driver()); });
}

// A DecodeResult: what was decoded (index, picture type) and what is shown now (-1: nothing).
inline std::vector<DWORD> result(LONG decoded, DWORD type, LONG shown, DWORD rv_time = 0)
{
    std::vector<DWORD> words(DEC_WORDS, 0);
    words[DEC_PICTURE_TYPE] = type;
    words[DEC_DECODED_INDEX] = DWORD(decoded);
    words[DEC_DECODE_STATUS] = decoded >= 0 ? 1 : 0;
    words[DEC_DISPLAY_INDEX] = DWORD(shown);
    words[DEC_DISPLAY_STATUS] = shown >= 0 ? 1 : 0;
    words[DEC_RV_TIME] = rv_time;
    return words;
}

} // namespace scripted_codec
