/*
 * Checks the voice list and the audition clips. The list needs a signed-in user, while a clip is
 * fetched without a token, using the audio_path that the list gives relative to the API base.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "mirevale-sim/sim_server.hpp"
#include "support/http_client.hpp"

namespace kivo::sim {
namespace {

http::Response fetch(const std::string& url, std::optional<std::string> bearer = std::nullopt) {
  auto request = http::Request::get(url);
  request.bearer = std::move(bearer);
  auto response = http::send(request);
  EXPECT_TRUE(response.has_value());
  return response ? *response : http::Response{};
}

TEST(SimVoiceRoutes, ListsEveryCategoryAndGenderForASignedInUserOnly) {
  SimServer cloud;
  const auto& account = cloud.add_account("13900002020", "secret-1");
  const auto token = cloud.issue_access_token(account.user_id, std::chrono::minutes{5});

  EXPECT_EQ(fetch(cloud.api_base() + "/voices").status, 401);
  const auto answer = fetch(cloud.api_base() + "/voices", token);
  ASSERT_EQ(answer.status, 200);
  // A body that does not parse becomes a null value, which the array check below turns into a
  // failure before the loop.
  const auto voices = parse_json(answer.body).value_or(json{});
  ASSERT_TRUE(voices.is_array());
  // A set drops repeats, so the comparison demands exactly these four pairs of category and gender
  // but leaves the number of voices in each open.
  std::set<std::pair<std::string, std::string>> groups;
  for (const auto& voice : voices) {
    groups.emplace(voice.at("category").get<std::string>(), voice.at("gender").get<std::string>());
    EXPECT_FALSE(voice.at("id").get<std::string>().empty());
    EXPECT_FALSE(voice.at("name").get<std::string>().empty());
  }
  EXPECT_EQ(groups,
            (std::set<std::pair<std::string, std::string>>{
                {"普通话", "男声"}, {"普通话", "女声"}, {"其它", "男声"}, {"其它", "女声"}}));
}

TEST(SimVoiceRoutes, ServesEachAuditionWithoutATokenAndRefusesAnUnknownVoice) {
  SimServer cloud;
  const auto& account = cloud.add_account("13900002121", "secret-1");
  const auto token = cloud.issue_access_token(account.user_id, std::chrono::minutes{5});
  const auto voices = parse_json(fetch(cloud.api_base() + "/voices", token).body).value_or(json{});
  // Guards the at(0) below; the null value from an unparsable list counts as empty as well.
  ASSERT_FALSE(voices.empty());

  const auto audition = fetch(cloud.api_base() + voices.at(0).at("audio_path").get<std::string>());
  EXPECT_EQ(audition.status, 200);
  EXPECT_EQ(audition.header("Content-Type").value_or(""), "audio/wav");
  // A WAV file starts with "RIFF" in bytes 0 to 3, a four-byte size, then "WAVE" in bytes 8 to 11.
  EXPECT_EQ(audition.body.substr(0, 4), "RIFF");
  EXPECT_EQ(audition.body.substr(8, 4), "WAVE");
  EXPECT_EQ(fetch(cloud.api_base() + "/voices/no-such-voice/audition.wav").status, 404);
}

}  // namespace
}  // namespace kivo::sim
