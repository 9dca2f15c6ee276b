// The audio session singleton.
#include "media/AudioSession.h"

namespace tov::media {

AudioSession& AudioSession::shared()
{
    static AudioSession session;
    return session;
}

} // namespace tov::media
