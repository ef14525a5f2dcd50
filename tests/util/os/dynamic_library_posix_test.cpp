#include "util/os/dynamic_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace oxtel::util::os {
namespace {

TEST(DynamicLibraryTest, ResolvesAFunctionOfALoadedLibrary) {
  auto library = DynamicLibrary::Open("libc.so.6", "the C library");
  ASSERT_TRUE(library) << library.error().message;
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(library->Resolve(length, "strlen"));
  EXPECT_EQ(length("four"), 4u);
}

TEST(DynamicLibraryTest, ErrorsNameWhatCouldNotBeLoaded) {
  const auto missing = DynamicLibrary::Open("libabsent-oxtel.so.7", "the absent library");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot load the absent library: libabsent-oxtel.so.7: cannot open shared object "
            "file: No such file or directory");

  auto library = DynamicLibrary::Open("libc.so.6", "the C library");
  ASSERT_TRUE(library);
  void (*absent)() = nullptr;
  const auto resolved = library->Resolve(absent, "oxtel_no_such_function");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message,
            "cannot load the C library: libc.so.6 has no function oxtel_no_such_function");
  EXPECT_EQ(absent, nullptr);
}

// A library the process has not loaded is not loaded on its behalf.
TEST(DynamicLibraryTest, AlreadyLoadedFindsOnlyWhatTheProcessHasLoaded) {
  using Presence = DynamicLibrary::Presence;
  auto library = DynamicLibrary::Open("libc.so.6", "the C library", Presence::kAlreadyLoaded);
  ASSERT_TRUE(library) << library.error().message;
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(library->Resolve(length, "strlen"));
  EXPECT_EQ(length("four"), 4u);

  const auto missing =
      DynamicLibrary::Open("libabsent-oxtel.so.7", "the absent library", Presence::kAlreadyLoaded);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot load the absent library: libabsent-oxtel.so.7 is not loaded");
}

}  // namespace
}  // namespace oxtel::util::os
