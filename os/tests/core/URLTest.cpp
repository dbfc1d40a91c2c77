#include <gtest/gtest.h>

#include "os/core/URL.h"

namespace os {
namespace {

URL mustParse(std::string_view s) {
  std::optional<URL> url = URL::parse(s);
  if (!url) ADD_FAILURE() << "did not parse: " << s;
  return url ? *url : *URL::parse("invalid:");
}

TEST(URL, ParsesEveryComponent) {
  URL u = mustParse("HTTP://user:pa%20ss@host:8080/a/b%20c/b.json?x=1&y=%E4%B8%AD#frag");
  EXPECT_EQ(u.absoluteString(), "HTTP://user:pa%20ss@host:8080/a/b%20c/b.json?x=1&y=%E4%B8%AD#frag");
  EXPECT_EQ(u.scheme(), "http");
  EXPECT_EQ(u.user(), "user");
  EXPECT_EQ(u.password(), "pa ss");
  EXPECT_EQ(u.host(), "host");
  EXPECT_EQ(u.port(), 8080);
  EXPECT_EQ(u.path(), "/a/b c/b.json");
  EXPECT_EQ(u.rawPath(), "/a/b%20c/b.json");
  EXPECT_EQ(u.pathComponents(), (std::vector<std::string>{"/", "a", "b c", "b.json"}));
  EXPECT_EQ(u.lastPathComponent(), "b.json");
  EXPECT_EQ(u.pathExtension(), "json");
  EXPECT_EQ(u.query(), "x=1&y=%E4%B8%AD");
  EXPECT_EQ(u.fragment(), "frag");
  EXPECT_EQ(u.resourceSpecifier(), "//user:pa%20ss@host:8080/a/b%20c/b.json?x=1&y=%E4%B8%AD#frag");
  EXPECT_EQ(u.queryItems(), (std::vector<QueryItem>{{"x", "1"}, {"y", "\xE4\xB8\xAD"}}));
  EXPECT_EQ(u.baseURL(), nullptr);
}

TEST(URL, OddSchemeFormsParse) {
  URL a = mustParse("wx123://a=b");
  EXPECT_EQ(a.host(), "a=b");
  EXPECT_EQ(a.path(), "");
  EXPECT_EQ(a.port(), std::nullopt);
  EXPECT_EQ(a.query(), std::nullopt);

  URL empty = mustParse("wx123://");
  EXPECT_EQ(empty.scheme(), "wx123");
  EXPECT_EQ(empty.host(), "");
  EXPECT_TRUE(empty.pathComponents().empty());

  URL w = mustParse("weixin://app/wx0123456789abcdef/sendreq/?");
  EXPECT_EQ(w.host(), "app");
  EXPECT_EQ(w.path(), "/wx0123456789abcdef/sendreq");
  EXPECT_TRUE(w.hasDirectoryPath());
  EXPECT_EQ(w.query(), "");
  EXPECT_EQ(w.lastPathComponent(), "sendreq");

  URL q = mustParse("mqqapi://share/to_fri?thirdAppDisplayName=5paw6Ze7&version=1&src_type=app&cflag=0");
  EXPECT_EQ(q.scheme(), "mqqapi");
  EXPECT_EQ(q.host(), "share");
  EXPECT_EQ(q.path(), "/to_fri");
  ASSERT_EQ(q.queryItems().size(), 4u);
  EXPECT_EQ(q.queryItems()[0], (QueryItem{"thirdAppDisplayName", "5paw6Ze7"}));

  URL t = mustParse("mqzoneopensdkapi19://qzapp/mqzone/0?generalpastboard=1");
  EXPECT_EQ(t.scheme(), "mqzoneopensdkapi19");
  EXPECT_EQ(t.host(), "qzapp");
  EXPECT_EQ(t.pathComponents(), (std::vector<std::string>{"/", "mqzone", "0"}));

  URL v6 = mustParse("http://[::1]:80/");
  EXPECT_EQ(v6.host(), "::1");
  EXPECT_EQ(v6.port(), 80);
  EXPECT_EQ(v6.path(), "/");

  URL mail = mustParse("mailto:someone@example.com");
  EXPECT_EQ(mail.host(), std::nullopt);
  EXPECT_EQ(mail.path(), "someone@example.com");
  EXPECT_EQ(mail.resourceSpecifier(), "someone@example.com");

  URL brackets = mustParse("http://h/api?a[x]=1&b[]=2");
  EXPECT_EQ(brackets.queryItems()[1], (QueryItem{"b[]", "2"}));
}

TEST(URL, InvalidStringsGiveNothing) {
  for (const char* bad : {"", "http://a b/", "http://\xE4\xBE\x8B.com/", "http://h/%zz", "http://h/100%", "http://h:abc/",
                          "http://h:99999/", "a#b#c", "http://h/\"q\"", "http://h/{x}", "http://[::1/"})
    EXPECT_EQ(URL::parse(bad), std::nullopt) << bad;
}

TEST(URL, ParseEscapingEscapesOnlyWhatMustBe) {
  std::optional<URL> u = URL::parseEscaping("http://h/a b?q=\xE4\xB8\xAD&r=%41&s=100%#f#g");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->absoluteString(), "http://h/a%20b?q=%E4%B8%AD&r=%41&s=100%25#f%23g");
  EXPECT_EQ(u->path(), "/a b");
  EXPECT_EQ(u->fragment(), "f%23g");
}

TEST(URL, ResolvesRFC3986Examples) {
  URL base = mustParse("http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> cases[] = {
      // Normal examples.
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"}, {"../g", "http://a/b/g"},
      {"../..", "http://a/"}, {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"}, {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."}, {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [relative, expected] : cases) {
    std::optional<URL> u = URL::resolve(relative, base);
    ASSERT_TRUE(u) << relative;
    EXPECT_EQ(u->absoluteString(), expected) << relative;
    EXPECT_EQ(u->relativeString(), relative);
    ASSERT_NE(u->baseURL(), nullptr);
    EXPECT_EQ(*u->baseURL(), base);
  }
  URL g = *URL::resolve("../x/y.png?w=1", base);
  EXPECT_EQ(g.host(), "a");
  EXPECT_EQ(g.path(), "/b/x/y.png");
  EXPECT_EQ(g.pathExtension(), "png");
  EXPECT_EQ(URL::resolve("a b", base), std::nullopt);
}

// Without an authority, a path that came out of resolution starting with "//" would make the text
// name a host the URL does not have. The text must read back as the same URL.
TEST(URL, APathStartingWithTwoSlashesNeverReadsAsAHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"http:x/..//evil.example/p", "http:/.//evil.example/p"},
      {"http:/.//evil.example/p", "http:/.//evil.example/p"},
      {"http:a/./..//evil.example/p?q#f", "http:/.//evil.example/p?q#f"},
  };
  for (const auto& [relative, expected] : cases) {
    std::optional<URL> u = URL::resolve(relative, mustParse("http://news.example/a/b"));
    ASSERT_TRUE(u) << relative;
    EXPECT_EQ(u->absoluteString(), expected) << relative;
    EXPECT_FALSE(u->host()) << relative;
    std::optional<URL> again = URL::parse(u->absoluteString());
    ASSERT_TRUE(again) << relative;
    EXPECT_FALSE(again->host()) << relative;
    EXPECT_EQ(again->rawPath(), u->rawPath()) << relative;
  }
  // The same against a base that has no authority of its own.
  URL mail = *URL::resolve("..//evil.example/p", mustParse("mailto:a/b"));
  EXPECT_EQ(mail.absoluteString(), "mailto:/.//evil.example/p");
  EXPECT_FALSE(URL::parse(mail.absoluteString())->host());
  // And for a component appended to a URL with neither authority nor path.
  URL appended = mustParse("x:").appendingPathComponent("//evil.example");
  EXPECT_EQ(appended.absoluteString(), "x:/.//evil.example");
  EXPECT_EQ(appended.relativeString(), appended.absoluteString());
  EXPECT_FALSE(URL::parse(appended.absoluteString())->host());
  // A reference without scheme whose first segment holds a colon would read as a scheme.
  URL bare = URL::parse("#f")->appendingPathComponent("http://evil.example/p");
  EXPECT_EQ(bare.absoluteString(), "./http://evil.example/p#f");
  EXPECT_EQ(URL::parse(bare.absoluteString())->scheme(), "");
  EXPECT_EQ(URL::parse("1a:b")->absoluteString(), "1a:b");
}

TEST(URL, ResolvesAgainstAnEmptyPathAndKeepsTrailingSlash) {
  EXPECT_EQ(URL::resolve("x", mustParse("http://h"))->absoluteString(), "http://h/x");
  EXPECT_EQ(URL::resolve("", mustParse("http://h/api/"))->absoluteString(), "http://h/api/");
  EXPECT_EQ(URL::resolve("list?id=3", mustParse("http://h:81/api/"))->absoluteString(), "http://h:81/api/list?id=3");
}

TEST(URL, AppendingPathComponent) {
  EXPECT_EQ(mustParse("http://h/api").appendingPathComponent("").absoluteString(), "http://h/api/");
  EXPECT_EQ(mustParse("http://h/api/").appendingPathComponent("").absoluteString(), "http://h/api/");
  EXPECT_EQ(mustParse("http://h").appendingPathComponent("x").absoluteString(), "http://h/x");
  EXPECT_EQ(mustParse("http://h/a/").appendingPathComponent("b c%").absoluteString(), "http://h/a/b%20c%25");
  EXPECT_EQ(mustParse("http://h/a?x=1#f").appendingPathComponent("b/c.txt").absoluteString(), "http://h/a/b/c.txt?x=1#f");
  URL u = mustParse("http://h/a/").appendingPathComponent("\xE4\xB8\xAD.png");
  EXPECT_EQ(u.lastPathComponent(), "\xE4\xB8\xAD.png");
  EXPECT_EQ(u.pathExtension(), "png");
  EXPECT_TRUE(URL::parse(u.absoluteString()));
}

TEST(URL, PathEdgeCases) {
  EXPECT_EQ(mustParse("http://h/").lastPathComponent(), "/");
  EXPECT_EQ(mustParse("http://h/.profile").pathExtension(), "");
  EXPECT_EQ(mustParse("http://h/a.").pathExtension(), "");
  EXPECT_EQ(mustParse("http://h//a//b").pathComponents(), (std::vector<std::string>{"/", "a", "b"}));
  // An escaped slash stays inside its component.
  EXPECT_EQ(mustParse("http://h/a%2Fb").pathComponents(), (std::vector<std::string>{"/", "a/b"}));
  // Escapes that are not UTF-8 leave the path raw rather than losing it.
  EXPECT_EQ(mustParse("http://h/%D6%D0").path(), "/%D6%D0");
}

TEST(URL, QueryParsingAndBuilding) {
  EXPECT_EQ(parseQuery("a=1&b=x%20y&&c&d=e=f&=g"),
            (std::vector<QueryItem>{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "e=f"}, {"", "g"}}));
  EXPECT_EQ(parseQuery("q=a+b"), (std::vector<QueryItem>{{"q", "a+b"}}));
  EXPECT_EQ(parseQuery("q=a+b", true), (std::vector<QueryItem>{{"q", "a b"}}));
  EXPECT_EQ(parseQuery("bad=%zz&ok=1&gbk=%D6%D0"), (std::vector<QueryItem>{{"ok", "1"}}));
  std::vector<QueryItem> items{{"k y", "a&b=c"}, {"\xE4\xB8\xAD", "+/?"}, {"e", ""}};
  std::string built = buildQuery(items);
  EXPECT_EQ(built, "k%20y=a%26b%3Dc&%E4%B8%AD=%2B%2F%3F&e=");
  EXPECT_EQ(parseQuery(built), items);
}

}  // namespace
}  // namespace os
