// The audio player of the engine context. This one is a stand-in that makes
// no sound and keeps only the state a game can observe (what plays, what is
// paused); a platform's player, or a test's recorder, derives from it and is
// installed in its place. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace eng {

class Audio {
public:
    // The context's player: the installed one, or else the stand-in.
    static Audio& get();
    // Replaces the context's player (null goes back to the stand-in).
    static void install(std::unique_ptr<Audio> player);

    Audio() = default;
    virtual ~Audio() = default;

    virtual void playMusic(const std::string& path, bool loop = true);
    virtual void stopMusic();
    virtual void pauseMusic();
    virtual void resumeMusic();
    bool musicPlaying() const { return !music_.empty() && !musicPaused_; }
    bool musicPaused() const { return musicPaused_; }
    const std::string& currentMusic() const { return music_; }

    virtual unsigned playSound(const std::string& path);
    virtual void stopSound(unsigned id);
    virtual void pauseSounds();
    virtual void resumeSounds();
    bool soundsPaused() const { return effectsPaused_; }
    size_t soundCount() const { return effects_.size(); }

    // Shuts the player down (application destruction).
    virtual void end();
    bool isEnded() const { return ended_; }

private:
    std::string music_;
    bool musicPaused_ = false;
    bool effectsPaused_ = false;
    bool ended_ = false;
    unsigned nextEffect_ = 1;
    std::map<unsigned, std::string> effects_;
};

}  // namespace eng
