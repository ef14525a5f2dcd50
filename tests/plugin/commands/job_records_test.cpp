/*
 * Exercises the job record file through RecordJob and FindJob, each given a path and an explicit
 * current time, so expiry is tested without waiting. The fixture gives a test its own directory,
 * and tests either build the file through RecordJob or write its JSON by hand to reach a state
 * directly. What is then checked is what a later lookup finds or what text the file holds: expiry,
 * the cap on the number of records, replacement by id, concurrent writers and unusable content.
 * The rule for job ids is tested apart from the file, as it needs none.
 */
#include "plugin/commands/job_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace oxtel::plugin::commands {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using Time = std::chrono::system_clock::time_point;

// Whole seconds, because a record stores its submission time as a count of seconds. The JSON
// written by hand below uses the same number.
const Time kStart{seconds(1'700'000'000)};

JobRecord Job(std::string id, Time submitted, std::string url = "https://x.test/a.zip") {
  return {std::move(id), std::move(url), "pets", "android",
          std::chrono::duration_cast<seconds>(submitted.time_since_epoch()).count()};
}

class JobRecordsTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Must stay declared after dir_: members are initialised in order of declaration, and this one
  // reads the directory's path.
  const std::string path_ = JobRecordsPath(dir_.path().string());
};

TEST_F(JobRecordsTest, RecordsAreFoundForAWeekAndDroppedAfterwards) {
  ASSERT_TRUE(RecordJob(path_, Job("old", kStart), kStart));
  ASSERT_TRUE(RecordJob(path_, Job("new", kStart + hours(24)), kStart + hours(24)));
  // One second short of the lifetime the record is still found; at exactly the lifetime it is
  // gone, so the limit itself is exclusive.
  const auto found = FindJob(path_, "old", kStart + kJobRecordLifetime - seconds(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->URL, "https://x.test/a.zip");
  EXPECT_EQ(found->Name, "pets");
  EXPECT_EQ(found->Platform, "android");
  EXPECT_FALSE(FindJob(path_, "old", kStart + kJobRecordLifetime));
  EXPECT_FALSE(FindJob(path_, "missing", kStart));

  // The next write leaves the expired record out of the file.
  ASSERT_TRUE(
      RecordJob(path_, Job("third", kStart + kJobRecordLifetime), kStart + kJobRecordLifetime));
  const std::string file = testing::ReadFile(path_);
  EXPECT_EQ(file.find("\"old\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"new\""), std::string::npos) << file;
}

TEST_F(JobRecordsTest, AnIdIsRecordedOnceAndTheNewestFiveHundredStay) {
  // Later than all the submission times used here, the last being 500 seconds after kStart.
  const Time later = kStart + seconds(600);
  std::string file = R"({"jobs": [)";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) file += ",";
    // Each job is submitted one second after the one before, so job-0 is the oldest and the first
    // to go when the 501st arrives.
    file += R"({"id": "job-)" + std::to_string(i) + R"(", "url": "https://x.test/a.zip", )" +
            R"("name": "pets", "platform": "android", "submitted": )" +
            std::to_string(1'700'000'000 + i) + "}";
  }
  testing::WriteFile(path_, file + "]}");
  ASSERT_TRUE(RecordJob(path_, Job("job-500", kStart + seconds(500)), later));
  EXPECT_FALSE(FindJob(path_, "job-0", later));
  EXPECT_TRUE(FindJob(path_, "job-1", later));
  // Recording a known id again replaces its entry. The count stays at 500, so job-2, now the
  // oldest, is not pushed out.
  ASSERT_TRUE(RecordJob(path_, Job("job-1", later, "https://x.test/b.zip"), later));
  EXPECT_EQ(FindJob(path_, "job-1", later)->URL, "https://x.test/b.zip");
  EXPECT_TRUE(FindJob(path_, "job-2", later));
}

// Whatever the file holds, it is read without harm and the next record
// replaces it.
// Runs that record at the same moment each keep their record: the file is
// read, changed and written by one of them at a time.
TEST_F(JobRecordsTest, RecordsWrittenAtOnceAreAllKept) {
  // 8 runs of 5 jobs make 40 records, far below the cap of 500, so a missing one can only mean a
  // lost write.
  constexpr int kRuns = 8;
  std::vector<std::thread> runs;
  for (int run = 0; run < kRuns; ++run) {
    runs.emplace_back([this, run] {
      for (int job = 0; job < 5; ++job) {
        const std::string id = "job-" + std::to_string(run) + "-" + std::to_string(job);
        EXPECT_TRUE(RecordJob(path_, Job(id, kStart), kStart));
      }
    });
  }
  for (std::thread& run : runs) run.join();
  for (int run = 0; run < kRuns; ++run) {
    for (int job = 0; job < 5; ++job) {
      const std::string id = "job-" + std::to_string(run) + "-" + std::to_string(job);
      EXPECT_TRUE(FindJob(path_, id, kStart)) << id;
    }
  }
}

TEST_F(JobRecordsTest, FilesThatAreNoRecordsCountAsEmpty) {
  // Well formed apart from the empty url, which alone makes the entry unusable.
  const std::string incomplete = R"({"jobs": [{"id": "job-1", "url": "", "name": "pets", )"
                                 R"("platform": "android", "submitted": 1700000000}]})";
  // The last content is valid JSON, but its padding alone is 1 << 20 = 1048576 characters.
  for (const std::string& content :
       {std::string("{not json"), std::string("[]"), std::string(R"({"jobs": 7})"),
        std::string(R"({"jobs": [{"id": "job-1", "submitted": "yesterday"}]})"), incomplete,
        R"({"jobs": [], "pad": ")" + std::string(std::size_t{1} << 20, 'x') + R"("})"}) {
    testing::WriteFile(path_, content);
    EXPECT_FALSE(FindJob(path_, "job-1", kStart)) << content.substr(0, 80);
    ASSERT_TRUE(RecordJob(path_, Job("job-2", kStart), kStart));
    EXPECT_TRUE(FindJob(path_, "job-2", kStart));
  }
}

TEST(JobIDTest, OnlyShellSafeWordsThatAreNoOptions) {
  for (const char* id : {"job-7", "7f6e", "A.b_c:d-e", "0"}) EXPECT_TRUE(IsValidJobID(id)) << id;
  EXPECT_TRUE(IsValidJobID(std::string(128, 'a')));
  EXPECT_FALSE(IsValidJobID(std::string(129, 'a')));
  // A dot or hyphen is refused only at the start: A.b_c:d-e passes above, while .hidden and -x do
  // not. The last entry is a letter outside ASCII in UTF-8.
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "-x", ".hidden", "a b", "a$b", "a'b",
                         "a\nb", "\xC3\xA9"}) {
    EXPECT_FALSE(IsValidJobID(id)) << id;
  }
}

}  // namespace
}  // namespace oxtel::plugin::commands
