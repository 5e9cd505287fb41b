/*
 * Implements the null output, which keeps every byte it is handed while not paused, and the
 * process-wide factory behind CreateAudioOutput. The factory lives in a function-local static; an
 * empty factory, or one that returns null, yields a null output.
 */
#include "AudioOutput.h"

#include <utility>

namespace vesk {

bool TNullAudioOutput::Start(const TAudioFormat& NewFormat) {
    Format = NewFormat;
    Played.clear();
    Paused = false;
    ++Starts;
    return true;
}

std::int64_t TNullAudioOutput::Write(const std::uint8_t* Data, std::int64_t Count) {
    // While paused nothing is taken, as FreeBytes then reports 0.
    if (Paused || Count <= 0) {
        return 0;
    }
    Played.insert(Played.end(), Data, Data + Count);
    return Count;
}

void TNullAudioOutput::Stop() {
    Paused = false;
    ++Stops;
}

namespace {

TAudioOutputFactory& Factory() {
    static TAudioOutputFactory factory;
    return factory;
}

} // namespace

std::unique_ptr<TAudioOutput> CreateAudioOutput() {
    if (Factory()) {
        if (auto output = Factory()()) {
            return output;
        }
    }
    return std::make_unique<TNullAudioOutput>();
}

TAudioOutputFactory SetAudioOutputFactory(TAudioOutputFactory NewFactory) {
    TAudioOutputFactory previous = std::move(Factory());
    Factory() = std::move(NewFactory);
    return previous;
}

} // namespace vesk
