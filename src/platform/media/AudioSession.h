// The process's audio session: the category the recorder and player ask for
// and whether output goes to the speaker. The desktop has one device for
// everything, so these only record the choice for whoever asks.
#pragma once

#include <string>

namespace tov::media {

enum class AudioCategory { Ambient, Playback, Record, PlayAndRecord };

class AudioSession {
public:
    static AudioSession& shared();

    void setCategory(AudioCategory category) { category_ = category; }
    AudioCategory category() const { return category_; }
    void overrideOutputToSpeaker(bool speaker) { speaker_ = speaker; }
    bool outputToSpeaker() const { return speaker_; }
    void setActive(bool active) { active_ = active; }
    bool isActive() const { return active_; }

private:
    AudioCategory category_ = AudioCategory::Ambient;
    bool speaker_ = false;
    bool active_ = false;
};

} // namespace tov::media
