/*
 * Checks the update feed and the archive downloads, which the server reads from the updates folder
 * in its data directory. The test writes files there while the server is running, and the next
 * request has to see them without a restart.
 */
#include <gtest/gtest.h>

#include <string>

#include "mirevale-sim/sim_server.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"

namespace kivo::sim {
namespace {

http::Response fetch(const std::string& url) {
  auto response = http::send(http::Request::get(url));
  EXPECT_TRUE(response.has_value());
  return response ? *response : http::Response{};
}

TEST(SimUpdateRoutes, TheFeedSaysNothingNewerUntilATestWritesOne) {
  SimServer cloud;
  const auto nothing = fetch(cloud.api_base() + "/app/latest");
  EXPECT_EQ(nothing.status, 204);
  EXPECT_TRUE(nothing.body.empty());

  const auto updates = cloud.data_dir() / "updates";
  std::filesystem::create_directories(updates / "files");
  // Served as written, broken JSON too.
  ASSERT_TRUE(files::write_file(updates / "latest.json", R"({"version": "2.1.2",)"));
  ASSERT_TRUE(files::write_file(updates / "files" / "kivoland-2.1.2.tar.gz", "archive bytes"));
  const auto feed = fetch(cloud.api_base() + "/app/latest");
  EXPECT_EQ(feed.status, 200);
  EXPECT_EQ(feed.body, R"({"version": "2.1.2",)");

  const auto archive = fetch(cloud.api_base() + "/app/download/kivoland-2.1.2.tar.gz");
  EXPECT_EQ(archive.status, 200);
  EXPECT_EQ(archive.body, "archive bytes");
  EXPECT_EQ(archive.header("Content-Type"), "application/gzip");
  // latest.json really exists one folder above files, so a name with an encoded slash would reach
  // it if it were decoded and simply joined to the folder. It has to get the same 404 as a missing
  // file.
  for (const char* name : {"missing.tar.gz", "..%2Flatest.json", "../latest.json", ".hidden"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fetch(cloud.api_base() + "/app/download/" + name).status, 404);
  }
}

}  // namespace
}  // namespace kivo::sim
