/*
 * Uploads people's photos to a simulated image host and checks the addresses returned and the
 * record that lets a later attempt reuse them. person_image_urls is entered holding the FILES
 * lock, gives it up while uploading and takes it again before writing the record. The helpers urls
 * and expect_refused make that call and check that the lock is free afterwards. A record is reused
 * only for the same request with enough valid addresses. Failures must leave an existing record as
 * it was.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "mirevale-sim/image_host.hpp"
#include "mirevale-sim/sim_server.hpp"
#include "services/replacement/cloud/uploads.hpp"
#include "services/replacement/files/locks.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"
#include "testkit/eventually.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clip folder with three people's photos and the stand-in as the image host.
class PhotoUpload : public ::testing::Test {
 protected:
  // The photos are short texts, not real JPEGs. Each contains its person's name, so a mixed-up
  // order shows in the uploaded bodies.
  PhotoUpload() {
    settings().cloud.image_host_override = cloud.image_host_base();
    for (const char* name : {"甲", "乙", "丙"}) {
      ReplacementPerson person{Uuid::random_v4(), name, std::nullopt};
      testkit::write_file(photo_of(person), "jpeg of " + std::string(name));
      people.push_back(person);
    }
  }
  // The settings outlive the test, so the host and the timeout shortened by one test are put back
  // for those that follow.
  ~PhotoUpload() override {
    settings().cloud.image_host_override.reset();
    settings().replacement.person_upload_timeout = 30s;
    fs::remove_all(folder);
  }

  fs::path photo_of(const ReplacementPerson& person) {
    return folder / ("person-" + person.id->hyphenated() + ".jpg");
  }
  // The guard is passed by reference and must come back empty, as the callee is the one to release
  // it. count must not exceed the number of people, since the iterators are not checked.
  std::vector<std::string> urls(std::size_t count = 3) {
    std::optional<runtime::FifoMutex::Guard> files(FILES().acquire());
    const std::vector<ReplacementPerson> chosen(people.begin(), people.begin() + count);
    auto answer = person_image_urls(folder, chosen, request_id, record, files);
    EXPECT_FALSE(files) << "FILES is released on return";
    return answer;
  }
  void expect_refused(std::string_view message, std::string_view code, std::size_t count = 3) {
    try {
      urls(count);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), message);
      EXPECT_EQ(e.code(), code);
    }
    // The guard obtained here is a temporary, so the lock is given back at the end of this
    // statement.
    EXPECT_TRUE(FILES().try_acquire()) << "FILES is released on failure";
  }
  // Counts since the server started; tests that upload repeatedly take the difference between two
  // readings.
  std::size_t upload_count() {
    return cloud.requests("POST", std::string(sim::kImageUploadPath), sim::Root::image_host).size();
  }
  void write_record(const std::string& text) { testkit::write_file(record, text); }

  sim::SimServer cloud;
  fs::path folder = fs::temp_directory_path() / ("kivo-photo-upload-" + new_simple_id());
  fs::path record = folder / "person-upload.json";
  std::vector<ReplacementPerson> people;
  Uuid request_id = Uuid::random_v4();
};

// Addresses have to stand in the order of the people, because the record holds no names. Fetching
// each address shows which photo is really behind it.
TEST_F(PhotoUpload, UploadsInOrderAndRecords) {
  const auto answer = urls();
  ASSERT_EQ(answer.size(), 3u);
  const auto sent =
      cloud.requests("POST", std::string(sim::kImageUploadPath), sim::Root::image_host);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(answer[i].starts_with(cloud.origin() + "/tmp/uploads/")) << answer[i];
    EXPECT_NE(sent[i].body.find("jpeg of " + people[i].name), std::string::npos);
    const auto served = http::send(http::Request::get(answer[i]));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "jpeg of " + people[i].name);
  }
  EXPECT_EQ(files::read_file(record), R"({"request_id":")" + request_id.hyphenated() +
                                          R"(","urls":[")" + answer[0] + R"(",")" + answer[1] +
                                          R"(",")" + answer[2] + R"("]})");
}

// The folder is free during the uploads; the record is written only once it is held again, so a
// photo changed meanwhile is noticed before a record names what was sent.
TEST_F(PhotoUpload, TheRecordWaitsForTheFolder) {
  // held is set on the server's thread and cleared on the test's, so both do so under this mutex.
  std::mutex mutex;
  std::optional<runtime::FifoMutex::Guard> held;
  std::atomic<int> uploads = 0;
  cloud.route(
      "POST", std::string(sim::kImageUploadPath),
      [&](const sim::SimRequest&) {
        const int n = ++uploads;
        // Taking FILES inside the third upload works only if the uploader does not hold it;
        // otherwise the two would wait for each other. The uploader then has to queue behind this
        // guard before it can write the record.
        if (n == 3) {
          std::lock_guard lock(mutex);
          held.emplace(FILES().acquire());
        }
        return sim::SimReply::json_reply(
            200,
            {{"code", 200},
             {"data", {{"url", cloud.origin() + "/tmp/uploads/" + std::to_string(n) + ".jpeg"}}}});
      },
      sim::Root::image_host);
  // Written by the uploader thread and read only after join, so it needs no lock.
  std::optional<AppError> refused;
  std::thread uploader([&] {
    try {
      urls();
    } catch (const AppError& e) {
      refused = e;
    }
  });
  // One waiter means the uploads are finished and the uploader stands at the lock. EXPECT is used
  // rather than ASSERT because returning early would destroy a running std::thread, which ends the
  // process.
  EXPECT_TRUE(testkit::eventually([&] { return FILES().waiter_count() == 1; }));
  // The second photo changes after it was sent, from 11 bytes to 13. A record written now would
  // name an address that no longer matches the file on disk.
  fs::remove(photo_of(people[1]));
  testkit::write_file(photo_of(people[1]), "another photo");
  EXPECT_FALSE(fs::exists(record));
  {
    std::lock_guard lock(mutex);
    held.reset();
  }
  uploader.join();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "乙：参考图丢失或损坏，请重新添加");
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(PhotoUpload, RecordReuse) {
  const std::string on_host = cloud.origin() + "/tmp/uploads/";
  const std::string a = on_host + "a.jpeg";
  const std::string id = request_id.hyphenated();
  // The id in upper case: ids are compared as UUIDs and not as text. The cast matters because
  // toupper is undefined for negative char values.
  std::string shouting;
  for (const char c : id)
    shouting += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string record;
    std::size_t people;
    bool reused;
  };
  // A reusable record needs this request's id and one address per person, each on the image host
  // below its upload path. Unknown members are ignored, but a repeated key or trailing text makes
  // the whole record unusable.
  const Case cases[] = {
      {"same request and count", R"({"request_id":")" + id + R"(","urls":[")" + a + R"("]})", 1,
       true},
      {"id in another form",
       R"({"request_id":")" + shouting + R"(","urls":[")" + a + R"("],"extra":1})", 1, true},
      {"older single address", R"({"request_id":")" + id + R"(","url":")" + a + R"("})", 1, true},
      {"fewer addresses than people", R"({"request_id":")" + id + R"(","urls":[")" + a + R"("]})",
       3, false},
      {"another request", R"({"request_id":")" + new_id() + R"(","urls":[")" + a + R"("]})", 1,
       false},
      {"repeated key", R"({"request_id":")" + id + R"(","urls":[],"urls":[")" + a + R"("]})", 1,
       false},
      {"trailing text", R"({"request_id":")" + id + R"(","urls":[")" + a + R"("]} x)", 1, false},
      {"not JSON", "{", 1, false},
      // Addresses read back are checked as answered ones are.
      {"another host",
       R"({"request_id":")" + id + R"(","urls":["https://elsewhere.example/tmp/uploads/a.jpeg"]})",
       1, false},
      {"outside the uploads",
       R"({"request_id":")" + id + R"(","urls":[")" + cloud.origin() + R"(/a.jpeg"]})", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because a case that uploads replaces the record with its own.
    write_record(c.record);
    const std::size_t before = upload_count();
    const auto answer = urls(c.people);
    ASSERT_EQ(answer.size(), c.people);
    // There is no partial reuse: one recorded address for three people still means three uploads.
    EXPECT_EQ(upload_count() - before, c.reused ? 0 : c.people);
    if (c.reused) {
      EXPECT_EQ(answer, std::vector<std::string>{a});
      EXPECT_EQ(files::read_file(record), c.record) << "a reused record is not rewritten";
    } else {
      EXPECT_NE(answer[0], a);
    }
  }

  // A reused record needs no photo at all.
  write_record(R"({"request_id":")" + id + R"(","urls":[")" + a + R"("]})");
  fs::remove(photo_of(people[0]));
  EXPECT_EQ(urls(1), std::vector<std::string>{a});
}

TEST_F(PhotoUpload, PhotoSizes) {
  struct Case {
    std::size_t bytes;
    bool accepted;
  };
  // The limit is 2 MiB, 2 × 1024 × 1024 = 2,097,152 bytes inclusive; an empty file is refused as
  // well.
  const Case cases[] = {{0, false}, {1, true}, {2'097'152, true}, {2'097'153, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    testkit::write_file(photo_of(people[1]), std::string(c.bytes, 'j'));
    // An accepted case leaves a record for this same request. Left in place, it would be reused
    // and the next photo would never be read.
    fs::remove(record);
    if (c.accepted)
      EXPECT_EQ(urls().size(), 3u);
    else
      expect_refused("乙：参考图丢失或损坏，请重新添加", "invalid_image");
  }
  // The second photo is made good again so that the error names the third person.
  testkit::write_file(photo_of(people[1]), "jpeg of 乙");
  fs::remove(photo_of(people[2]));
  expect_refused("丙：参考图丢失或损坏，请重新添加", "invalid_image");

  // The migrated single person of older drafts has "person.jpg".
  ReplacementPerson legacy{std::nullopt, "旧", std::nullopt};
  testkit::write_file(folder / "person.jpg", "older photo");
  // Called directly, because urls() chooses only from the fixture's people, who all have ids.
  std::optional<runtime::FifoMutex::Guard> files(FILES().acquire());
  EXPECT_EQ(person_image_urls(folder, {legacy}, request_id, record, files).size(), 1u);
}

TEST_F(PhotoUpload, EveryScriptedFailureOfTheHost) {
  // Short enough for the delay failure, which holds its answer back for 2 s, to run into the
  // timeout without slowing the test much.
  settings().replacement.person_upload_timeout = 200ms;
  const sim::UploadFailure failures[] = {
      sim::UploadFailure::code_201,   sim::UploadFailure::null_data,
      sim::UploadFailure::other_host, sim::UploadFailure::other_path,
      sim::UploadFailure::redirect,   sim::UploadFailure::server_error,
      sim::UploadFailure::delay,      sim::UploadFailure::bad_json,
  };
  // It belongs to another request, so it cannot be reused and cause the uploads to be skipped, yet
  // its text shows whether a failed attempt touched the file.
  const std::string older = R"({"request_id":")" + new_id() + R"(","urls":[]})";
  write_record(older);
  for (const auto failure : failures) {
    SCOPED_TRACE(static_cast<int>(failure));
    // The second of three photos fails: the first's address is dropped, the third never sent.
    const std::size_t before = upload_count();
    sim::ScriptedReply first;
    first.body = dump_json(
        json{{"code", 200}, {"data", {{"url", cloud.origin() + "/tmp/uploads/first.jpeg"}}}});
    cloud.queue("POST", std::string(sim::kImageUploadPath), first, sim::Root::image_host);
    sim::queue_upload_failure(cloud, failure, 2s);
    expect_refused("人物参考图上传 MXAPI 失败，请检查网络后重试", "video_provider_error");
    // Two and not three: the uploads run one after another, and the failed one is neither repeated
    // nor followed by the next.
    EXPECT_EQ(upload_count() - before, 2u);
    EXPECT_EQ(files::read_file(record), older) << "a failed upload leaves the older record";
  }
  // The next attempt uploads all three again.
  const std::size_t before = upload_count();
  EXPECT_EQ(urls().size(), 3u);
  EXPECT_EQ(upload_count() - before, 3u);
}

}  // namespace
}  // namespace kivo::replacement
