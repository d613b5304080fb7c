#include "Audio.h"

#include "Context.h"

namespace eng {

Audio& Audio::get() { return Context::current().service<Audio>(); }

void Audio::playMusic(const std::string& path, bool /*loop*/) {
    if (ended_) return;
    music_ = path;
    musicPaused_ = false;
}

void Audio::stopMusic() {
    music_.clear();
    musicPaused_ = false;
}

// Pausing and resuming are counted even when nothing plays: callers rely on
// the request reaching the player, not on its effect.
void Audio::pauseMusic() {
    ++musicPauses_;
    if (!music_.empty()) musicPaused_ = true;
}

void Audio::resumeMusic() {
    ++musicResumes_;
    musicPaused_ = false;
}

unsigned Audio::playSound(const std::string& path) {
    if (ended_) return 0;
    unsigned id = nextEffect_++;
    effects_[id] = path;
    return id;
}

void Audio::stopSound(unsigned id) { effects_.erase(id); }

void Audio::pauseSounds() {
    ++effectPauses_;
    effectsPaused_ = true;
}

void Audio::resumeSounds() {
    ++effectResumes_;
    effectsPaused_ = false;
}

void Audio::resetCounters() { musicPauses_ = musicResumes_ = effectPauses_ = effectResumes_ = 0; }

void Audio::end() {
    music_.clear();
    musicPaused_ = false;
    effects_.clear();
    effectsPaused_ = false;
    ended_ = true;
}

}  // namespace eng
