/*
 * Finds out which sound formats the default output takes by opening it briefly in each.
 */
#include "platform/wave.h"

#include <SDL.h>

namespace orvane::platform {

namespace {

bool accepts(SDL_AudioFormat format, Uint8 channels) {
    SDL_AudioSpec want{}, have{};
    want.freq = 22050;
    want.format = format;
    want.channels = channels;
    want.samples = 1024;
    // No changes are allowed, so SDL converts where the hardware differs and success means the
    // asked format can be played.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) return false;
    SDL_CloseAudioDevice(dev);
    return true;
}

}  // namespace

WaveFormats wave_formats() {
    WaveFormats w;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return w;
    // -1 is "cannot tell", not "none": the open decides then.
    w.device = SDL_GetNumAudioDevices(0) != 0;
    if (w.device) {
        w.stereo16 = accepts(AUDIO_S16SYS, 2);
        if (!w.stereo16) w.mono8 = accepts(AUDIO_U8, 1);
    }
    // SDL counts its subsystem starts, so audio started elsewhere stays up.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return w;
}

}  // namespace orvane::platform
