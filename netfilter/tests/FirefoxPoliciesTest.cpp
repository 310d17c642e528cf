#include "netfilter/tls/FirefoxPolicies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <optional>
#include <string>

namespace netfilter {
namespace {

using ::testing::HasSubstr;

// The device as earlier versions merged it.
constexpr const char* kDevice = "morvane: system trust store";

// The same JSON value, whatever its layout.
std::string Canonical(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).toJson().toStdString();
}

struct Merging {
  const char* what;
  std::optional<std::string> before;  // the administrator's file; none when there is none
  const char* merged;                 // what Firefox read while the device was in
};

// Each file had the device in the form it uses, and the removal gives back its very bytes.
TEST(FirefoxPoliciesTest, TheDeviceIsTakenOutAgain) {
  const Merging cases[] = {
      {"no file", std::nullopt,
       R"({"policies": {"SecurityDevices": {"Add": {"morvane: system trust store":
           "/usr/lib/p11-kit-trust.so"}}}})"},
      {"other policies, laid out by hand",
       "{ \"policies\" :{\n\t\"DisableTelemetry\": true, \"Homepage\": {\"URL\": \"http://a\"}}}\n",
       R"({"policies": {"DisableTelemetry": true, "Homepage": {"URL": "http://a"},
           "SecurityDevices": {"Add": {"morvane: system trust store":
           "/usr/lib/p11-kit-trust.so"}}}})"},
      {"no policies yet", R"({"comment": 1})",
       R"({"comment": 1, "policies": {"SecurityDevices": {"Add": {
           "morvane: system trust store": "/usr/lib/p11-kit-trust.so"}}}})"},
      {"devices listed by name",
       R"({"policies": {"SecurityDevices": {"Card": "/usr/lib/opensc-pkcs11.so"}}})",
       R"({"policies": {"SecurityDevices": {"Card": "/usr/lib/opensc-pkcs11.so",
           "morvane: system trust store": "/usr/lib/p11-kit-trust.so"}}})"},
      {"devices added and deleted",
       R"({"policies": {"SecurityDevices": {"Delete": ["Old card"]}}})",
       R"({"policies": {"SecurityDevices": {"Delete": ["Old card"], "Add": {
           "morvane: system trust store": "/usr/lib/p11-kit-trust.so"}}}})"},
      {"the device there already",
       R"({"policies": {"SecurityDevices": {"morvane: system trust store":
           "/usr/lib/p11-kit-trust.so"}}})",
       R"({"policies": {"SecurityDevices": {"morvane: system trust store":
           "/usr/lib/p11-kit-trust.so"}}})"},
      {"an empty Add of the administrator's", R"({"policies": {"SecurityDevices": {"Add": {}}}})",
       R"({"policies": {"SecurityDevices": {"Add": {
           "morvane: system trust store": "/usr/lib/p11-kit-trust.so"}}}})"},
  };
  for (const Merging& row : cases) {
    SCOPED_TRACE(row.what);
    std::string error;
    std::optional<std::string> rest = "unchanged";
    ASSERT_TRUE(WithoutSecurityDevice(row.merged, row.before, kDevice, rest, error)) << error;
    EXPECT_EQ(rest, row.before);
  }
}

// What the administrator changed while the device was in stays; what was made for it goes.
TEST(FirefoxPoliciesTest, TheRemovalKeepsWhatChangedMeanwhile) {
  std::string error;
  const std::string changed =
      R"({"policies2": 7, "policies": {"SecurityDevices": {"Add": {"morvane: system trust store":
           "/usr/lib/p11-kit-trust.so"}}}})";
  std::optional<std::string> rest;
  ASSERT_TRUE(WithoutSecurityDevice(changed, std::nullopt, kDevice, rest, error)) << error;
  ASSERT_TRUE(rest);
  EXPECT_EQ(Canonical(*rest), Canonical(R"({"policies2": 7})"));

  // A file without the device is its own.
  ASSERT_TRUE(WithoutSecurityDevice(R"({"policies": {}})", std::nullopt, kDevice, rest, error));
  EXPECT_EQ(rest, R"({"policies": {}})");

  // The administrator's file kept from before was broken, and mended since: the device still
  // goes, and the mended file stays.
  const std::string mended =
      R"({"policies": {"DisableTelemetry": true, "SecurityDevices": {"Add": {
           "morvane: system trust store": "/usr/lib/p11-kit-trust.so"}}}})";
  ASSERT_TRUE(WithoutSecurityDevice(mended, std::string("{\"policies\": {"), kDevice, rest, error))
      << error;
  ASSERT_TRUE(rest);
  EXPECT_EQ(Canonical(*rest), Canonical(R"({"policies": {"DisableTelemetry": true}})"));
}

// A file Firefox would not read as policies is left alone, and says why.
TEST(FirefoxPoliciesTest, AFileThatIsNoPoliciesIsLeftAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"policies\": {", "no JSON"},
      {"[1, 2]", "no JSON object"},
      {"", "no JSON"},
      {R"({"policies": []})", "policies is no JSON object"},
      {R"({"policies": {"SecurityDevices": "x"}})", "policies.SecurityDevices is no JSON object"},
      {R"({"policies": {"SecurityDevices": {"Add": 3}}})", "SecurityDevices.Add is no JSON object"},
  };
  for (const auto& [file, why] : cases) {
    std::string error;
    std::optional<std::string> rest = "unchanged";
    EXPECT_FALSE(WithoutSecurityDevice(file, std::nullopt, kDevice, rest, error)) << file;
    EXPECT_THAT(error, HasSubstr(why)) << file;
    EXPECT_EQ(rest, "unchanged");
  }
}

}  // namespace
}  // namespace netfilter
