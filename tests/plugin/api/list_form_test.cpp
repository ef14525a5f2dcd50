/*
 * Pins the text layout that ListForm and ValueForm give to lists and records. Lists stand in
 * square brackets and records in braces, with one blank between neighbours and nothing quoted or
 * escaped.
 */
#include "plugin/api/list_form.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/models/cloud_foundry.h"
#include "plugin/models/sdk_generator.h"

namespace oxtel::plugin::api {
namespace {

TEST(ListFormTest, ListsErrorTextsAsTheyAre) {
  EXPECT_EQ(ListForm(std::vector<std::string>{}), "[]");
  EXPECT_EQ(ListForm(std::vector<std::string>{"Post \"http://h/x\": connection refused"}),
            "[Post \"http://h/x\": connection refused]");
  // An empty text keeps its place, so two blanks in a row mark it: "a b", "" and "c" become "a b
  // c".
  EXPECT_EQ(ListForm(std::vector<std::string>{"a b", "", "c"}), "[a b  c]");
}

TEST(ListFormTest, ListsRecordsByTheirFieldValuesInOrder) {
  const std::vector<models::ParseError> errors{{"E1", "paths", "missing", "r"},
                                               {"c2", "", "m2", "r2"}};
  EXPECT_EQ(ListForm(errors), "[{E1 paths missing r} {c2  m2 r2}]");

  // Nested records, flags, integers and lists print in their own forms.
  models::Limits limits{.FDS = 16384, .Mem = -1, .Disk = 0};
  models::DockerCredsJSON creds{"***"};
  EXPECT_EQ(ListForm(std::vector{limits}), "[{16384 -1 0}]");
  models::ServiceCredentials service;
  service.Label = "db";
  service.Tags = {"sql", "x"};
  // Six blanks in the inner braces are the gaps between seven empty fields. The four blanks after
  // db likewise hold three empty fields.
  EXPECT_EQ(ListForm(std::vector{service}), "[{{      }  db    [sql x]}]");
  EXPECT_EQ(ValueForm(creds), "{***}");
  EXPECT_EQ(ValueForm(true), "true");
}

TEST(ListFormTest, AbsentAndEmptyListsBothPrintEmpty) {
  EXPECT_EQ(ListForm(std::optional<std::vector<models::Warning>>{}), "[]");
  EXPECT_EQ(ListForm(std::optional<std::vector<models::Warning>>{std::vector<models::Warning>{}}),
            "[]");
  models::Details details{.Errors = std::nullopt,
                          .Warnings = std::vector<models::Warning>{{"w1"}, {"w2"}}};
  // Errors is absent and Warnings holds two records, yet both print as lists.
  EXPECT_EQ(ValueForm(details), "{[] [{w1} {w2}]}");
}

}  // namespace
}  // namespace oxtel::plugin::api
