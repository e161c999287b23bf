/*
 * Serves a fixed table of voices over two GET routes: one lists them as JSON for a signed-in
 * account, the other answers with a short sine tone for a single voice. The list gives each voice
 * a path that leads to the second route, where the id is taken back out of the path, looked up in
 * the same table, and its pitch turned into WAV bytes. Each audition is synthesised anew, with
 * nothing cached.
 */
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "mirevale-sim/route_installers.hpp"

namespace kivo::sim {
namespace {

struct Voice {
  const char* id;
  const char* name;
  const char* category;
  const char* gender;
  double pitch_hz;
};

constexpr Voice kVoices[] = {
    {"mandarin-male-warm", "沉稳男声", "普通话", "男声", 140.0},
    {"mandarin-male-young", "阳光少年", "普通话", "男声", 180.0},
    {"mandarin-female-soft", "温柔女声", "普通话", "女声", 260.0},
    {"mandarin-female-bright", "活力少女", "普通话", "女声", 320.0},
    {"other-male-narrator", "英文旁白", "其它", "男声", 120.0},
    {"other-female-cantonese", "粤语女声", "其它", "女声", 280.0},
};

// Appends the lowest bytes of value, least significant first, as WAV expects. At most 4 may be
// asked for, as a 32-bit value can't be shifted by 32.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Half a second of a tone at the voice's pitch: enough for the page's audition to play.
std::string tone_wav(double pitch_hz) {
  constexpr std::uint32_t kRate = 8000;
  constexpr std::uint32_t kSamples = kRate / 2;
  std::string wav = "RIFF";
  // The RIFF size leaves out its own 8 leading bytes: 36 + 4000 * 2 = 8036 in a file of 8044.
  put_le(wav, 36 + kSamples * 2, 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);
  put_le(wav, 1, 2);
  put_le(wav, kRate, 4);
  put_le(wav, kRate * 2, 4);
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  wav += "data";
  put_le(wav, kSamples * 2, 4);
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto sample =
        static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * pitch_hz * t));
    // Going through int16_t first keeps negative samples as two's complement; converting a
    // negative double straight to an unsigned type is undefined.
    put_le(wav, static_cast<std::uint16_t>(sample), 2);
  }
  return wav;
}

const Voice* find_voice(const std::string& id) {
  for (const Voice& voice : kVoices) {
    if (id == voice.id)
      return &voice;
  }
  return nullptr;
}

}  // namespace

void install_voice_routes(SimServer& server) {
  server.route("GET", "/voices", [&server](const SimRequest& request) {
    if (!request.user_id || !server.account(*request.user_id))
      return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
    json list = json::array();
    for (const Voice& voice : kVoices) {
      // An id with characters other than lowercase letters and hyphens would be listed here, yet
      // its audio_path would not match the audition route below.
      list.push_back({{"id", voice.id},
                      {"name", voice.name},
                      {"category", voice.category},
                      {"gender", voice.gender},
                      {"audio_path", std::string("/voices/") + voice.id + "/audition.wav"}});
    }
    return SimReply::json_reply(200, list);
  });
  // The page's audio player sends no bearer token, so the auditions are public.
  server.route("GET", "/voices/([a-z-]+)/audition\\.wav", [](const SimRequest& request) {
    const Voice* voice = find_voice(request.params.at(0));
    if (!voice)
      return SimReply::error(404, "not_found", "音色不存在");
    SimReply reply;
    reply.body = tone_wav(voice->pitch_hz);
    reply.content_type = "audio/wav";
    return reply;
  });
}

}  // namespace kivo::sim
