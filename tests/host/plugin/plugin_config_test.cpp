/*
 * Checks a key-value store kept in one JSON file, mostly by writing a file, opening a store on it
 * and comparing what the getters return. The file is read at the first operation, not at opening,
 * and only once per store. After that, lookups are answered from memory, while Set and Erase
 * change the memory and save the file. Getters convert stored values by fixed rules and hand back
 * the default together with an error when a value does not fit. The later tests cover what happens
 * when loading, encoding or saving fails, and use from several threads.
 */
#include "host/plugin/plugin_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/system_files.h"
#include "support/temp_dir.h"

namespace oxtel::host::plugin {
namespace {

using configuration::DiskPersistor;
using configuration::LoadStatus;
using oxtel::testing::ReadFile;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

// Builds the implementation class directly on a disk persistor, where other tests go through
// NewPluginConfig.
std::unique_ptr<pluginConfigImpl> OpenStore(const std::string& path) {
  return std::make_unique<pluginConfigImpl>(
      std::make_unique<DiskPersistor<nlohmann::ordered_json>>(path));
}

// The permission bits of `path` are `mode`, where the system keeps such
// bits (not on Windows).
void ExpectPermissions(const std::string& path, unsigned mode) {
  if (const auto bits = oxtel::testing::PermissionBits(path)) {
    EXPECT_EQ(*bits, mode) << path;
  }
}

// Gives null both when there is no error and when the error is of the other kind. The pointer
// leads into the lookup, so the lookup must outlive it.
template <class T>
const TypeError* TypeErrorOf(const Lookup<T>& lookup) {
  return lookup.error ? std::get_if<TypeError>(&*lookup.error) : nullptr;
}

template <class T>
const StoreError* StoreErrorOf(const Lookup<T>& lookup) {
  return lookup.error ? std::get_if<StoreError>(&*lookup.error) : nullptr;
}

TEST(PluginConfigTest, ScalarGettersConvertByTheFixedRules) {
  // Unscoped, so that a getter converts to a number for the trace message.
  enum Getter { kInt, kBool, kString, kFloat };
  using Expected = std::variant<std::int64_t, bool, std::string, double>;
  struct Case {
    const char* stored;  // JSON text as it sits in the file
    Getter getter;
    Expected expected;         // ignored when the value does not convert
    const char* failsAs = "";  // the expected type of the TypeError
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Text is read as an integer by its prefix: "0x1F" is 31, "017" is octal 15, and "08" fails
  // since 8 is no octal digit. Numbers are cut toward zero, so -3.9 gives -3, and 1e19 fails
  // because it lies beyond the 64-bit range. Booleans come from true and false or from a few exact
  // spellings, so "True" passes while "tRUE" and the number 1 do not. Numbers become text without
  // an exponent, so 1e-7 gives "0.0000001". Floats also accept hexadecimal text: 0x1p-2 is 1
  // divided by 4.
  const std::vector<Case> cases = {
      {R"("42")", kInt, std::int64_t{42}},
      {R"("0x1F")", kInt, std::int64_t{31}},
      {R"("017")", kInt, std::int64_t{15}},
      {R"("-0x1F")", kInt, std::int64_t{-31}},
      {R"("+8")", kInt, std::int64_t{8}},
      {R"("0")", kInt, std::int64_t{0}},
      {R"("9223372036854775807")", kInt, kMax},
      {R"("-9223372036854775808")", kInt, kMin},
      {"3.9", kInt, std::int64_t{3}},
      {"-3.9", kInt, std::int64_t{-3}},
      {"42", kInt, std::int64_t{42}},
      {"true", kInt, {}, "int"},
      {R"("9223372036854775808")", kInt, {}, "int"},
      {R"("4.2")", kInt, {}, "int"},
      {R"("08")", kInt, {}, "int"},
      {R"("0x")", kInt, {}, "int"},
      {R"("--1")", kInt, {}, "int"},
      {R"(" 42")", kInt, {}, "int"},
      {R"("")", kInt, {}, "int"},
      {"1e19", kInt, {}, "int"},
      {"[1]", kInt, {}, "int"},
      {"true", kBool, true},
      {"false", kBool, false},
      {R"("True")", kBool, true},
      {R"("t")", kBool, true},
      {R"("1")", kBool, true},
      {R"("FALSE")", kBool, false},
      {R"("f")", kBool, false},
      {R"("0")", kBool, false},
      {"1", kBool, {}, "bool"},
      {"0", kBool, {}, "bool"},
      {R"("yes")", kBool, {}, "bool"},
      {R"("tRUE")", kBool, {}, "bool"},
      {"5", kString, std::string("5")},
      {"2.5", kString, std::string("2.5")},
      {"-0.1", kString, std::string("-0.1")},
      {"1e21", kString, std::string("1000000000000000000000")},
      {"1e-7", kString, std::string("0.0000001")},
      {"true", kString, std::string("true")},
      {R"("a<&>b")", kString, std::string("a<&>b")},
      {R"(["a"])", kString, {}, "string"},
      {"{}", kString, {}, "string"},
      {"2.5", kFloat, 2.5},
      {R"("2.5")", kFloat, 2.5},
      {R"("-1e3")", kFloat, -1000.0},
      {R"("0x1p-2")", kFloat, 0.25},
      {R"("abc")", kFloat, {}, "float64"},
      {R"("1e400")", kFloat, {}, "float64"},
      {R"("+-1")", kFloat, {}, "float64"},
      {"false", kFloat, {}, "float64"},
  };

  // Puts every case into a single object under its index, as in {"k0": "42", "k1": "0x1F"}, so
  // that equal stored values do not collide.
  std::string file = "{";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    file += (i ? ", " : "") + std::string("\"k") + std::to_string(i) + "\": " + cases[i].stored;
  }
  TempDir dir;
  const auto store = OpenStore(WriteFile(dir.Join("config.json"), file + "}"));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string key = "k" + std::to_string(i);
    // An empty failsAs marks a case that converts.
    const bool fails = *c.failsAs != '\0';
    SCOPED_TRACE(std::string(c.stored) + " as getter " + std::to_string(c.getter));
    // Each getter is asked with a default of its own, which a failed
    // conversion must hand back.
    std::optional<LookupError> error;
    Expected got;
    Expected fallback;
    // The lambda is generic because each getter returns a Lookup of its own value type. The
    // results end up in variants, whose comparison also checks that the type is the expected one.
    const auto take = [&](auto lookup, auto defaultValue) {
      got = lookup.value;
      error = lookup.error;
      fallback = defaultValue;
    };
    switch (c.getter) {
      case kInt:
        // The defaults differ from the zero values, so a getter that returned zero on failure
        // would be caught.
        take(store->GetIntWithDefault(key, 77), std::int64_t{77});
        break;
      case kBool:
        take(store->GetBoolWithDefault(key, true), true);
        break;
      case kString:
        take(store->GetStringWithDefault(key, "fallback"), std::string("fallback"));
        break;
      case kFloat:
        take(store->GetFloatWithDefault(key, 1.5), 1.5);
        break;
    }
    EXPECT_EQ(got, fails ? fallback : c.expected);
    if (fails) {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(*error, LookupError(TypeError{key, c.failsAs}));
      EXPECT_EQ(ErrorText(*error),
                "plugin config: " + key + " - unable to convert value to type " + c.failsAs + ".");
    } else {
      // The message is evaluated only when the check fails, which is when the optional holds an
      // error to dereference.
      EXPECT_FALSE(error.has_value()) << ErrorText(*error);
    }
  }
}

TEST(PluginConfigTest, PlainGettersDefaultToZeroValues) {
  TempDir dir;
  const auto store = OpenStore(WriteFile(dir.Join("config.json"), R"({"b": [true]})"));
  EXPECT_EQ(store->GetString("missing").value, "");
  EXPECT_FALSE(store->GetBool("missing").value);
  EXPECT_EQ(store->GetInt("missing").value, 0);
  EXPECT_EQ(store->GetFloat("missing").value, 0.0);
  // A missing key is not an error, so only Exists or Get can tell it from a stored empty string.
  EXPECT_FALSE(store->GetString("missing").error.has_value());

  const auto failed = store->GetInt("b");
  // A failed conversion also gives 0, so the error has to be looked at before the value is relied
  // on.
  EXPECT_EQ(failed.value, 0);
  ASSERT_NE(TypeErrorOf(failed), nullptr);
  EXPECT_EQ(failed.ErrorText(), "plugin config: b - unable to convert value to type int.");
}

TEST(PluginConfigTest, NullReadsAsAbsent) {
  TempDir dir;
  const auto store = OpenStore(WriteFile(dir.Join("config.json"), R"({"n": null})"));
  EXPECT_FALSE(store->Exists("n"));
  EXPECT_FALSE(store->Get("n").has_value());
  // The default replaces a stored null just as it replaces a missing key.
  EXPECT_EQ(store->GetWithDefault("n", "dflt"), Value("dflt"));
  const auto text = store->GetStringWithDefault("n", "dflt");
  EXPECT_EQ(text.value, "dflt");
  EXPECT_FALSE(text.error.has_value());
  EXPECT_FALSE(store->GetIntSlice("n").error.has_value());
  EXPECT_FALSE(store->GetStringMap("n").error.has_value());

  // Storing null succeeds, yet the key then reads as absent.
  ASSERT_TRUE(store->Set("n", nullptr).has_value());
  EXPECT_FALSE(store->Exists("n"));
}

TEST(PluginConfigTest, ListGettersConvertEveryElementOrNone) {
  TempDir dir;
  const auto store = OpenStore(WriteFile(dir.Join("config.json"), R"({
    "mixed": ["a", {}],
    "texts": ["a", 1, 2.5, true, null],
    "ints": ["0x10", 2.7, -1, "-010"],
    "floats": [1, "2.5"],
    "withNull": [1, null],
    "scalar": "a",
    "empty": []
  })"));

  // A null element becomes an empty string here, whereas the integer list below refuses one.
  EXPECT_EQ(store->GetStringSlice("texts").value,
            (std::vector<std::string>{"a", "1", "2.5", "true", ""}));
  // Elements follow the scalar rules: "0x10" is 16, 2.7 is cut to 2, and "-010" is octal, so -8.
  EXPECT_EQ(store->GetIntSlice("ints").value, (std::vector<std::int64_t>{16, 2, -1, -8}));
  EXPECT_EQ(store->GetFloatSlice("floats").value, (std::vector<double>{1.0, 2.5}));
  // Elements are handed over unconverted, so a list of mixed types is fine for this getter.
  EXPECT_EQ(store->GetSlice("mixed").value, (std::vector<Value>{"a", Value::object()}));

  const auto empty = store->GetStringSlice("empty");
  EXPECT_TRUE(empty.value.empty());
  EXPECT_FALSE(empty.error.has_value());
  const auto absent = store->GetFloatSlice("absent");
  EXPECT_TRUE(absent.value.empty());
  EXPECT_FALSE(absent.error.has_value());

  // Holds what each failed lookup gave. The error pointer leads into the named lookups below,
  // which therefore have to live until the loop ends.
  struct Failure {
    const char* key;
    std::string expectedType;
    bool emptyResult;
    const TypeError* error;
  };
  // The "a" in this list would convert, but the object after it does not, so the whole result must
  // be empty.
  const auto mixedTexts = store->GetStringSlice("mixed");
  const auto nullInts = store->GetIntSlice("withNull");
  const auto textFloats = store->GetFloatSlice("texts");
  const auto scalarSlice = store->GetSlice("scalar");
  const auto scalarTexts = store->GetStringSlice("scalar");
  const Failure failures[] = {
      {"mixed", "[]string", mixedTexts.value.empty(), TypeErrorOf(mixedTexts)},
      {"withNull", "[]int", nullInts.value.empty(), TypeErrorOf(nullInts)},
      {"texts", "[]float64", textFloats.value.empty(), TypeErrorOf(textFloats)},
      {"scalar", "[]interface{}", scalarSlice.value.empty(), TypeErrorOf(scalarSlice)},
      {"scalar", "[]string", scalarTexts.value.empty(), TypeErrorOf(scalarTexts)},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(std::string(f.key) + " as " + f.expectedType);
    EXPECT_TRUE(f.emptyResult);
    ASSERT_NE(f.error, nullptr);
    // The error carries the type of the whole list, not that of the element which failed.
    EXPECT_EQ(*f.error, (TypeError{f.key, f.expectedType}));
  }
}

TEST(PluginConfigTest, MapGetters) {
  TempDir dir;
  const auto store = OpenStore(WriteFile(dir.Join("config.json"), R"({
    "obj": {"b": "x", "a": 1, "c": true, "d": null},
    "nested": {"a": [1]},
    "text": "x"
  })"));

  const auto map = store->GetStringMap("obj");
  EXPECT_FALSE(map.error.has_value());
  // nlohmann compares numbers by value, so 1 and 1.0 are equal here and this line does not settle
  // how the number is held.
  EXPECT_EQ(Value(map.value), Value::parse(R"({"a": 1.0, "b": "x", "c": true, "d": null})"));
  const auto texts = store->GetStringMapString("obj");
  EXPECT_FALSE(texts.error.has_value());
  // The scalar rules apply to each member, and null becomes an empty string, as in lists.
  EXPECT_EQ(texts.value,
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}, {"c", "true"}, {"d", ""}}));

  // One member that does not convert empties the whole map, and the error names the map type.
  const auto nested = store->GetStringMapString("nested");
  EXPECT_TRUE(nested.value.empty());
  ASSERT_NE(TypeErrorOf(nested), nullptr);
  EXPECT_EQ(*TypeErrorOf(nested), (TypeError{"nested", "map[string]string"}));
  const auto notObject = store->GetStringMap("text");
  EXPECT_TRUE(notObject.value.empty());
  ASSERT_NE(TypeErrorOf(notObject), nullptr);
  EXPECT_EQ(*TypeErrorOf(notObject), (TypeError{"text", "map[string]interface{}"}));

  const auto absent = store->GetStringMapString("absent");
  EXPECT_TRUE(absent.value.empty());
  EXPECT_FALSE(absent.error.has_value());
}

TEST(PluginConfigTest, FirstUseCreatesAnEmptyPrivateFile) {
  TempDir dir;
  // Two folder levels are missing, so the store has to create them before it can write the file.
  const std::string folder = dir.Join("plugins/Some-plugin");
  const std::string path = folder + "/config.json";
  const auto store = NewPluginConfig(path);
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is touched before the first operation";

  // Even a plain query counts as first use and creates the file.
  EXPECT_FALSE(store->Exists("anything"));
  EXPECT_EQ(ReadFile(path), "{}");
  // Only the owner may read or write the file, and only the owner may enter its folder.
  ExpectPermissions(path, 0600);
  ExpectPermissions(folder, 0700);
  EXPECT_FALSE(store->GetString("anything").error.has_value());
}

TEST(PluginConfigTest, ChangesAreWrittenThroughSortedAndReadBackAsDoubles) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  {
    const auto store = NewPluginConfig(path);
    ASSERT_TRUE(store->Set("port", 5).has_value());
    ASSERT_TRUE(store->Set("name", "<a&b>").has_value());
    ASSERT_TRUE(store->Set("zeta", Value::parse(R"({"y": [1, 2.5], "x": false})")).has_value());
    ASSERT_TRUE(store->Set("gone", "soon").has_value());
    // Setting a key again must not leave a second entry for it in the file.
    ASSERT_TRUE(store->Set("name", "<a&b>").has_value());
    ASSERT_TRUE(store->Erase("gone").has_value());
    // Erasing a key that is not there succeeds.
    ASSERT_TRUE(store->Erase("never-there").has_value());
    // Values set in this process keep their own type until a reload.
    EXPECT_TRUE(store->Get("port")->is_number_integer());
  }
  // Keys are sorted at both levels: port was set before name, and y was given before x.
  // Indentation is two spaces, there is no final newline, and "<", "&" and ">" are written as
  // Unicode escapes.
  EXPECT_EQ(ReadFile(path),
            "{\n"
            "  \"name\": \"\\u003ca\\u0026b\\u003e\",\n"
            "  \"port\": 5,\n"
            "  \"zeta\": {\n"
            "    \"x\": false,\n"
            "    \"y\": [\n"
            "      1,\n"
            "      2.5\n"
            "    ]\n"
            "  }\n"
            "}");

  const auto reopened = NewPluginConfig(path);
  const auto port = reopened->Get("port");
  ASSERT_TRUE(port.has_value());
  // A reload turns the integer 5 into a double, while GetInt and GetString still give 5 and "5".
  // Code that checks the type of a raw value must expect the change.
  EXPECT_TRUE(port->is_number_float());
  EXPECT_EQ(port->get<double>(), 5.0);
  EXPECT_EQ(reopened->GetInt("port").value, 5);
  EXPECT_EQ(reopened->GetString("port").value, "5");
  EXPECT_EQ(reopened->GetString("name").value, "<a&b>");
  // The conversion to double reaches numbers nested in lists and objects too.
  EXPECT_TRUE(reopened->Get("zeta")->at("y").at(0).is_number_float());
  EXPECT_FALSE(reopened->Exists("gone"));
}

TEST(PluginConfigTest, UnreadableFileIsReportedAndKeptUntilAChangeSucceeds) {
  // A truncated object, valid JSON that is not an object, plain garbage and an empty file count as
  // unreadable alike. An empty file is thus unlike a missing one, which is created.
  const char* contents[] = {R"({"a": 1)", "null", "[1, 2]", R"("text")", "garbage", ""};
  for (const char* content : contents) {
    SCOPED_TRACE(std::string("file: ") + content);
    TempDir dir;
    const std::string path = WriteFile(dir.Join("config.json"), content);
    const auto store = NewPluginConfig(path);

    // These two calls have no way to return an error, so an unreadable file looks to them like a
    // missing key.
    EXPECT_FALSE(store->Exists("a"));
    EXPECT_EQ(store->GetWithDefault("a", 9), Value(9));
    // The second round shows that the load error is kept and reported again, not just on first
    // use.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto text = store->GetStringWithDefault("a", "dflt");
      EXPECT_EQ(text.value, "dflt");
      ASSERT_NE(StoreErrorOf(text), nullptr);
      EXPECT_TRUE(text.ErrorText().starts_with("unable to load plugin config: "))
          << text.ErrorText();
    }
    // The temporary lookup lives until the end of the statement, which is long enough for a
    // comparison with null.
    EXPECT_NE(StoreErrorOf(store->GetIntSlice("a")), nullptr);
    EXPECT_NE(StoreErrorOf(store->GetStringMap("a")), nullptr);
    EXPECT_EQ(ReadFile(path), content) << "reading must never save over the file";

    // Settings the file may still hold are not replaced by a change.
    for (const auto& refused : {store->Set("k", "v"), store->Erase("a")}) {
      ASSERT_FALSE(refused.has_value());
      EXPECT_TRUE(refused.error().message.starts_with(
          "unable to save plugin config: refusing to overwrite the file, which could not be "
          "loaded: "))
          << refused.error().message;
    }
    EXPECT_EQ(ReadFile(path), content);
    // A refused change is not kept in memory either, so the store does not show a value that the
    // file lacks.
    EXPECT_FALSE(store->Exists("k"));
  }
}

TEST(PluginConfigTest, ValuesJsonCannotSpellAreRefused) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  const auto store = NewPluginConfig(path);
  ASSERT_TRUE(store->Set("kept", 1.5).has_value());
  const std::string before = ReadFile(path);
  // The last case hides the infinity in a list, so the check has to go through nested values.
  const std::pair<Value, std::string> cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "cannot encode NaN as JSON"},
      {std::numeric_limits<double>::infinity(), "cannot encode +Inf as JSON"},
      {Value::array({1, -std::numeric_limits<double>::infinity()}), "cannot encode -Inf as JSON"},
  };
  for (const auto& [value, cause] : cases) {
    // The refusal must come before the file is touched, since its text is compared with the
    // earlier copy below.
    const auto set = store->Set("bad", value);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().message, "unable to save plugin config: " + cause);
  }
  // The value is not left in memory, where it would make each later save fail as well.
  EXPECT_FALSE(store->Exists("bad"));
  EXPECT_EQ(ReadFile(path), before);
  // The store stays usable.
  ASSERT_TRUE(store->Set("next", "v").has_value());
  // A new store reads the file afresh, which shows that the old value survived the refused changes
  // and the save after them.
  EXPECT_EQ(NewPluginConfig(path)->GetFloat("kept").value, 1.5);
}

TEST(PluginConfigTest, FailedSaveIsReportedAndTheChangeStaysInMemory) {
  TempDir dir;
  // Tests run as root, so an unwritable place is one below a regular file.
  const std::string blocker = WriteFile(dir.Join("blocker"), "not a folder");
  // The parent of the path is a regular file, so neither the folder nor the file can be created.
  const auto store = NewPluginConfig(blocker + "/config.json");

  const auto before = store->GetString("k");
  ASSERT_NE(StoreErrorOf(before), nullptr) << "the store could neither be read nor created";

  // The save fails but the value stays, in contrast to a file that exists and cannot be read,
  // where the change is refused altogether.
  const auto set = store->Set("k", 7);
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().message.starts_with("unable to save plugin config: "))
      << set.error().message;
  // Some cause has to follow the prefix.
  EXPECT_GT(set.error().message.size(), std::string("unable to save plugin config: ").size());
  const auto kept = store->GetInt("k");
  EXPECT_EQ(kept.value, 7);
  // Once the change is in memory, the lookup succeeds without repeating the earlier load error.
  EXPECT_FALSE(kept.error.has_value());

  const auto erase = store->Erase("k");
  ASSERT_FALSE(erase.has_value());
  EXPECT_TRUE(erase.error().message.starts_with("unable to save plugin config: "));
  // The removal also holds in memory although it could not be saved.
  EXPECT_FALSE(store->Exists("k"));
  EXPECT_EQ(ReadFile(blocker), "not a folder");
}

// Counts loads and passes everything on to the file.
class CountingPersistor final : public ConfigPersistor {
 public:
  // Keeps a reference to the caller's counter, which must therefore outlive the persistor and the
  // store that owns it.
  CountingPersistor(std::string path, std::atomic<int>& loads)
      : disk_(std::move(path)), loads_(loads) {}
  LoadStatus Load(nlohmann::ordered_json& record) override {
    // Counted before the load is passed on, so failed attempts count as well.
    ++loads_;
    return disk_.Load(record);
  }
  util::Status Save(const nlohmann::ordered_json& record) override { return disk_.Save(record); }

 private:
  DiskPersistor<nlohmann::ordered_json> disk_;
  std::atomic<int>& loads_;
};

TEST(PluginConfigTest, ConcurrentUseLoadsOnceAndNeverReloads) {
  TempDir dir;
  const std::string path = WriteFile(dir.Join("config.json"), R"({"shared": "before"})");
  // Declared before the store, so it is destroyed after it. It is atomic because a load may happen
  // on one of the threads.
  std::atomic<int> loads = 0;
  pluginConfigImpl store(std::make_unique<CountingPersistor>(path, loads));

  std::vector<std::thread> threads;
  // Each of the four threads writes a key of its own, t0 to t3, so none overwrites another's
  // value, but they share one store and one file.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(store.GetString("shared").value, "before");
        const auto set = store.Set("t" + std::to_string(t), i);
        EXPECT_TRUE(set.has_value()) << set.error().message;
        // The result is dropped on purpose: t0 is missing or holds a number, never a list. The
        // call only adds reads of a key that another thread may be writing.
        store.GetIntSlice("t0");
      }
    });
  }
  // The threads hold a reference to the store, so they must end before it is used alone or
  // destroyed.
  for (auto& thread : threads) thread.join();
  // All four may arrive at the first use together, and still just one of them may load the file.
  EXPECT_EQ(loads.load(), 1);

  // An open store does not notice that the file was rewritten from outside. Only a store opened
  // afterwards sees the new content.
  WriteFile(path, R"({"shared": "changed elsewhere"})");
  EXPECT_EQ(store.GetString("shared").value, "before");
  EXPECT_EQ(loads.load(), 1);

  const auto reopened = NewPluginConfig(path);
  EXPECT_EQ(reopened->GetString("shared").value, "changed elsewhere");
}

}  // namespace
}  // namespace oxtel::host::plugin
