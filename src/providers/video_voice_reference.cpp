/*
 * Builds the JSON of one voice binding, adding image_index last and only when it is set.
 */
#include "providers/video_voice_reference.hpp"

namespace kivo::video {

ojson to_json(const VideoVoiceReference& voice) {
  ojson out = {{"speaker", voice.speaker}, {"voice_id", voice.voice_id}, {"shot", voice.shot}};
  if (voice.image_index)
    out["image_index"] = *voice.image_index;
  return out;
}

}  // namespace kivo::video
