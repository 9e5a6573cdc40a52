#include <gtest/gtest.h>

#include <string>

#include "orvik/url/url.hpp"

namespace {

using namespace orvik::url;

Url parsed(std::string_view input) {
  auto result = parse(input);
  EXPECT_TRUE(result.has_value()) << input << ": " << result.error().description();
  return std::move(result).value();
}

TEST(UrlComponents, SpecialUrlIsNormalised) {
  const Url url = parsed("  HTTPS://User:Pa%20ss@Example.COM:443/a/./b/../c?q=1 2#frag ment\n");
  EXPECT_EQ(url.href(), "https://User:Pa%20ss@example.com/a/c?q=1%202#frag%20ment");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_TRUE(url.is_special());
  EXPECT_EQ(url.username(), "User");
  EXPECT_EQ(url.password(), "Pa%20ss");
  EXPECT_EQ(url.host(), Host{DomainHost{"example.com"}});
  EXPECT_EQ(url.hostname(), "example.com");
  EXPECT_EQ(url.port(), std::nullopt);
  EXPECT_EQ(url.port_or_default(), 443);
  EXPECT_EQ(url.pathname(), "/a/c");
  EXPECT_EQ(url.query(), "q=1%202");
  EXPECT_EQ(url.fragment(), "frag%20ment");
}

// Origins compare after parsing: scheme, host as read, and the port with the
// scheme's default filled in.
TEST(UrlComponents, OriginsOfTheSameServerAreEqual) {
  const std::pair<const char*, const char*> same[] = {
      {"https://Prod.Example/x", "HTTPS://prod.example:443/y?q#f"},
      {"http://u:pw@127.0.0.1:8080", "http://0x7f.1:8080/"},
      {"http://[0:0::1]", "http://[::1]:80"},
      {"https:prod.example", "https://prod.example"},
  };
  for (const auto& [a, b] : same) {
    ASSERT_TRUE(parsed(a).origin()) << a;
    EXPECT_EQ(parsed(a).origin(), parsed(b).origin()) << a << " " << b;
  }
  const std::pair<const char*, const char*> other[] = {
      {"https://prod.example", "http://prod.example"},
      {"https://prod.example", "https://prod.example:8443"},
      {"http://127.0.0.1:8080", "http://localhost:8080"},
      {"https://prod.example", "https://prod.example.evil"},
  };
  for (const auto& [a, b] : other) EXPECT_NE(parsed(a).origin(), parsed(b).origin()) << a;
  EXPECT_EQ(parsed("https://Prod.Example:8443/x").origin()->serialize(),
            "https://prod.example:8443");
  EXPECT_EQ(parsed("http://[::1]:80/").origin()->serialize(), "http://[::1]");
  for (const char* opaque : {"file:///x", "foo://host", "u:pw@host"})
    EXPECT_EQ(parsed(opaque).origin(), std::nullopt) << opaque;
}

TEST(UrlComponents, PortsAreKeptOnlyWhenNotTheDefault) {
  EXPECT_EQ(parsed("http://x:8080").port(), 8080);
  EXPECT_EQ(parsed("http://x:0080").port(), std::nullopt);
  EXPECT_EQ(parsed("ws://x:443").port(), 443);
  EXPECT_EQ(parsed("foo://x").port_or_default(), std::nullopt);
  EXPECT_EQ(parsed("ftp://x").port_or_default(), 21);
}

TEST(UrlComponents, HostKinds) {
  EXPECT_EQ(parsed("http://0x7f.1/").host(), Host{Ipv4Host{0x7F000001}});
  EXPECT_EQ(parsed("http://0x7f.1/").hostname(), "127.0.0.1");
  EXPECT_EQ(parsed("http://[2001:DB8:0:0:1:0:0:1]/").hostname(), "[2001:db8::1:0:0:1]");
  const Ipv6Host mapped{{0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}};
  EXPECT_EQ(parsed("http://[::ffff:1.2.3.4]/").host(), Host{mapped});
  EXPECT_EQ(parsed("foo://Ex%41mple/").host(), Host{OpaqueHost{"Ex%41mple"}});
  EXPECT_EQ(parsed("file:///etc").host(), Host{EmptyHost{}});
  EXPECT_EQ(parsed("file://localhost/etc").href(), "file:///etc");
  EXPECT_EQ(parsed("foo:bar").host(), std::nullopt);
  EXPECT_EQ(parsed("http://B\xC3\x9C"
                   "CHER.de/")
                .hostname(),
            "xn--bcher-kva.de");
  EXPECT_EQ(parsed("http://%41.com/").hostname(), "a.com");
}

TEST(UrlComponents, OpaqueAndListPaths) {
  const Url mail = parsed("mailto:someone@example.com");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.pathname(), "someone@example.com");
  const Url drive = parsed("file:///C|/a/../../..");
  EXPECT_FALSE(drive.has_opaque_path());
  EXPECT_EQ(drive.href(), "file:///C:/");
  EXPECT_EQ(parsed("web+demo:/.//not-a-host/").href(), "web+demo:/.//not-a-host/");
}

TEST(UrlComponents, InvalidUtf8IsReadAsReplacementCharacters) {
  EXPECT_EQ(parsed("http://x/\xFF\xC3?\xE2\x82#\xF0").href(),
            "http://x/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

TEST(UrlComponents, DisplayMaskedHidesOnlyThePassword) {
  EXPECT_EQ(parsed("https://alice:s3cret@example.com/x").display_masked(),
            "https://alice:***@example.com/x");
  EXPECT_EQ(parsed("https://alice@example.com/x").display_masked(), "https://alice@example.com/x");
  EXPECT_EQ(parsed("https://:s3cret@example.com/").display_masked(), "https://:***@example.com/");
  EXPECT_EQ(parsed("https://example.com/?password=x").display_masked(),
            "https://example.com/?password=x");
}

// A path goes below the base as the parser reads it: blanks and control
// characters around the text, and tabs or newlines in it, never reach the
// path, nor does the base's query or fragment; a base the parser refuses
// stays as it is, path and all left out.
TEST(UrlComponents, PathAppendedToTheParsersReadingOfTheBase) {
  const struct {
    const char* base;
    const char* url;
  } cases[] = {
      {"http://h:9", "http://h:9/p"},
      {"http://h:9///", "http://h:9/p"},
      {"http://h:9 ", "http://h:9/p"},
      {"http://h:9/ ", "http://h:9/p"},
      {" \t\x01http://h:9/base/\x1f\n ", "http://h:9/base/p"},
      {"http://h:9/ba\tse\n/", "http://h:9/base/p"},
      {"HTTP://H:80/a b/", "http://h/a%20b/p"},
      {"http://u:pw@h:9/", "http://u:pw@h:9/p"},
      {"http://h:9/a/..", "http://h:9/p"},
      // The path goes before the query, which stays; a fragment is dropped.
      {"http://h:9/b?x=1", "http://h:9/b/p?x=1"},
      {"http://h:9/b/?x=1&y=%20#f", "http://h:9/b/p?x=1&y=%20"},
      {"http://h:9?key=a/b", "http://h:9/p?key=a/b"},
      {"http://h:9/b?", "http://h:9/b/p?"},
      {"http://h:9/b#f", "http://h:9/b/p"},
      {"http://h:9/b#f?x", "http://h:9/b/p"},
      {"http://h:9/b//?q#", "http://h:9/b/p?q"},
      // Refused: "http://" and "/p" would read as the host "p".
      {"http://", "http://"},
      {"http: ", "http: "},
      {"http://h:99999/", "http://h:99999/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(append_path(c.base, "/p"), c.url) << c.base;
}

}  // namespace
