#include <gtest/gtest.h>

#include <set>

#include "foundation/http/TLHTTPClient.h"
#include "foundation/tests/http/HTTPTestSupport.h"

using os::testing::CannedResponse;
using os::testing::HttpTestServer;

namespace {

TLHTTPClientEnvironment testEnvironment() {
  TLHTTPClientEnvironment env;
  env.preferredLanguages = {"en", "fr"};
  env.executableName = "NewsReader";
  env.bundleVersion = "2.1";
  env.deviceModel = "iPhone";
  env.systemVersion = "6.1";
  env.screenScale = 2.0;
  return env;
}

std::shared_ptr<TLHTTPClient> makeClient(const std::string& base) {
  return std::make_shared<TLHTTPClient>(*os::URL::parse(base), testEnvironment());
}

std::string bodyText(const os::URLRequest& r) { return std::string(r.HTTPBody().begin(), r.HTTPBody().end()); }

TEST(TLHTTPClientTest, BaseURLWithPathGainsTrailingSlashAndPathsResolveBelowIt) {
  auto api = makeClient("http://example.com/api");
  EXPECT_EQ(api->baseURL().absoluteString(), "http://example.com/api/");
  EXPECT_EQ(api->requestWithMethod("POST", std::nullopt, std::nullopt)->url(), "http://example.com/api/");
  EXPECT_EQ(api->requestWithMethod("GET", "list", std::nullopt)->url(), "http://example.com/api/list");
  auto bare = makeClient("http://example.com");
  EXPECT_EQ(bare->requestWithMethod("GET", "x", std::nullopt)->url(), "http://example.com/x");
}

TEST(TLHTTPClientTest, DefaultHeadersCarryLanguagesAndUserAgent) {
  auto client = makeClient("http://example.com");
  EXPECT_EQ(client->defaultValueForHeader("Accept-Language"), "en;q=1, fr;q=0.9");
  EXPECT_EQ(client->defaultValueForHeader("User-Agent"), "NewsReader/2.1 (iPhone; iOS 6.1; Scale/2.00)");
  auto request = client->requestWithMethod("GET", "a", std::nullopt);
  EXPECT_EQ(request->valueForHTTPHeaderField("User-Agent"), client->defaultValueForHeader("User-Agent"));
}

TEST(TLHTTPClientTest, AcceptLanguageListsOnlySixOfEightLanguages) {
  EXPECT_EQ(TLAcceptLanguageHeader({"zh-Hans", "en", "fr", "de", "ja", "es", "it", "ko"}),
            "zh-Hans;q=1, en;q=0.9, fr;q=0.8, de;q=0.7, ja;q=0.6, es;q=0.5");
}

TEST(TLHTTPClientTest, FormBodyEscapesReservedCharactersAndSpaces) {
  auto client = makeClient("http://example.com/imobile");
  auto request = client->requestWithMethod("POST", std::nullopt, os::Value(os::Dictionary{{"c", "a b"}, {"p", "x+y=z/"}}));
  ASSERT_TRUE(request);
  EXPECT_EQ(bodyText(*request), "c=a%20b&p=x%2By%3Dz%2F");
  EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(request->url(), "http://example.com/imobile/");
}

TEST(TLHTTPClientTest, NestedParametersBecomeBracketedPairsInKeyOrder) {
  os::Value params(os::Dictionary{{"b", os::Array{1, 2}}, {"a", os::Dictionary{{"y", 1}, {"X", 2}}}});
  EXPECT_EQ(TLQueryStringFromParametersWithEncoding(params, os::StringEncoding::UTF8), "a[X]=2&a[y]=1&b[]=1&b[]=2");
  auto pairs = TLQueryStringPairsFromKeyAndValue(os::Value(), os::Value(os::Dictionary{{"b", 1}, {"A", 2}, {"c", 3}}));
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(*pairs[0].field().string(), "A");
  EXPECT_EQ(*pairs[1].field().string(), "b");
  EXPECT_EQ(*pairs[2].field().string(), "c");
  // Non-ASCII text is escaped byte by byte in the chosen encoding.
  EXPECT_EQ(TLQueryStringFromParametersWithEncoding(os::Value(os::Dictionary{{"q", "军事"}}), os::StringEncoding::UTF8),
            "q=%E5%86%9B%E4%BA%8B");
}

TEST(TLHTTPClientTest, NullValueGivesBareFieldName) {
  EXPECT_EQ(TLQueryStringFromParametersWithEncoding(os::Value(os::Dictionary{{"flag", os::Value()}, {"n", 5}}),
                                                    os::StringEncoding::UTF8),
            "flag&n=5");
}

TEST(TLHTTPClientTest, QueryJoinsWithAmpersandAfterExistingQueryAndEmptyParametersLeaveQuestionMark) {
  auto client = makeClient("http://example.com");
  EXPECT_EQ(client->requestWithMethod("GET", "s?x=1", os::Value(os::Dictionary{{"y", 2}}))->url(), "http://example.com/s?x=1&y=2");
  EXPECT_EQ(client->requestWithMethod("GET", "s", os::Value(os::Dictionary{}))->url(), "http://example.com/s?");
  auto del = client->requestWithMethod("DELETE", "s", os::Value(os::Dictionary{{"id", 7}}));
  EXPECT_EQ(del->url(), "http://example.com/s?id=7");
  EXPECT_TRUE(del->HTTPBody().empty());
  EXPECT_FALSE(del->valueForHTTPHeaderField("Content-Type"));
}

TEST(TLHTTPClientTest, JSONAndPropertyListBodies) {
  auto client = makeClient("http://example.com");
  client->setParameterEncoding(TLHTTPClientParameterEncoding::JSON);
  auto json = client->requestWithMethod("PUT", "o", os::Value(os::Dictionary{{"k", "v"}}));
  ASSERT_TRUE(json);
  EXPECT_EQ(bodyText(*json), "{\"k\":\"v\"}");
  EXPECT_EQ(json->valueForHTTPHeaderField("Content-Type"), "application/json; charset=utf-8");
  client->setParameterEncoding(TLHTTPClientParameterEncoding::PropertyList);
  auto plist = client->requestWithMethod("POST", "o", os::Value(os::Dictionary{{"k", "v"}}));
  ASSERT_TRUE(plist);
  EXPECT_NE(bodyText(*plist).find("<key>k</key>"), std::string::npos);
  EXPECT_EQ(plist->valueForHTTPHeaderField("Content-Type"), "application/x-plist; charset=utf-8");
  // A carriage return goes as a reference, so that the server's XML reader keeps it.
  auto lines = client->requestWithMethod("POST", "o", os::Value(os::Dictionary{{"k", "x\r\ny"}}));
  ASSERT_TRUE(lines);
  EXPECT_NE(bodyText(*lines).find("<string>x&#13;\ny</string>"), std::string::npos) << bodyText(*lines);
}

TEST(TLHTTPClientTest, UnencodableParametersGiveAnErrorAndNoRequest) {
  auto client = makeClient("http://example.com");
  os::Error error;
  client->setParameterEncoding(TLHTTPClientParameterEncoding::PropertyList);
  EXPECT_FALSE(client->requestWithMethod("POST", "o", os::Value(os::Dictionary{{"k", os::Value()}}), &error));
  EXPECT_FALSE(error.domain.empty());
  // A character no XML reader takes would make the server refuse the whole body.
  error = {};
  EXPECT_FALSE(client->requestWithMethod("POST", "o", os::Value(os::Dictionary{{"k", "bell\x07"}}), &error));
  EXPECT_FALSE(error.domain.empty());
  client->setParameterEncoding(TLHTTPClientParameterEncoding::JSON);
  error = {};
  EXPECT_FALSE(client->requestWithMethod("POST", "o", os::Value(os::Dictionary{{"d", os::Value(os::Data{1, 2})}}), &error));
  EXPECT_FALSE(error.domain.empty());
  client->setParameterEncoding(TLHTTPClientParameterEncoding::Form);
  client->setStringEncoding(os::StringEncoding::ISOLatin1);
  error = {};
  EXPECT_FALSE(client->requestWithMethod("POST", "o", os::Value(os::Dictionary{{"t", "军"}}), &error));
  EXPECT_FALSE(error.domain.empty());
}

TEST(TLHTTPClientTest, AuthorizationHeaders) {
  auto client = makeClient("http://example.com");
  client->setAuthorizationHeaderWithUsername("Aladdin", "open sesame");
  EXPECT_EQ(client->defaultValueForHeader("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  client->setAuthorizationHeaderWithToken("abc");
  EXPECT_EQ(client->defaultValueForHeader("Authorization"), "Token token=\"abc\"");
  client->clearAuthorizationHeader();
  EXPECT_FALSE(client->defaultValueForHeader("Authorization"));
}

TEST(TLHTTPClientTest, RegistersOnlyHTTPOperationClassesOnceAtTheFront) {
  static TLHTTPOperationClass outsider("TLClientTestOutsider", nullptr, nullptr);
  static TLHTTPOperationClass first("TLClientTestFirst", &TLHTTPRequestOperation::operationClass(), nullptr);
  static TLHTTPOperationClass second("TLClientTestSecond", &TLHTTPRequestOperation::operationClass(), nullptr);
  auto client = makeClient("http://example.com");
  EXPECT_FALSE(client->registerHTTPOperationClass(outsider));
  EXPECT_TRUE(client->registerHTTPOperationClass(first));
  EXPECT_TRUE(client->registerHTTPOperationClass(second));
  EXPECT_TRUE(client->registerHTTPOperationClass(first));
  EXPECT_EQ(client->registeredHTTPOperationClassNames(), (std::vector<std::string>{"TLClientTestFirst", "TLClientTestSecond"}));
}

TEST(TLHTTPClientTest, PostedFormReachesServerAndSuccessRunsOnMainQueue) {
  HttpTestServer server;
  server.route("POST", "/imobile/", CannedResponse::text("{\"ok\":1}"));
  auto client = makeClient(server.url("/imobile"));
  int calls = 0;
  bool onMain = false;
  os::Value object;
  client->postPath("", os::Value(os::Dictionary{{"op", 1010}, {"q", "a&b"}}),
                   [&](const TLHTTPRequestOperation::Pointer&, const os::Value& o) {
                     ++calls;
                     onMain = os::RunLoop::isMainThread();
                     object = o;
                   },
                   [&](const TLHTTPRequestOperation::Pointer&, const os::Error&) { ++calls; });
  ASSERT_TRUE(httptest::runUntil([&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  ASSERT_TRUE(object.data());
  EXPECT_EQ(std::string(object.data()->begin(), object.data()->end()), "{\"ok\":1}");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, "op=1010&q=a%26b");
  EXPECT_EQ(log[0].headers.value("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(log[0].headers.value("Accept-Language"), "en;q=1, fr;q=0.9");
}

// Requests queued many at a time go out over as many kept-alive connections as run at once,
// round after round, never connecting anew because the connections just used were let go.
TEST(TLHTTPClientTest, QueuedRequestsReuseTheConnectionsTheyRanOn) {
  HttpTestServer server;
  server.route("GET", "/small", CannedResponse::text("{\"ok\":1}"));
  auto client = makeClient(server.url("/"));
  constexpr int kAtOnce = 8, kRequests = 160;
  client->operationQueue()->setMaxConcurrentOperationCount(kAtOnce);
  int done = 0;
  for (int i = 0; i < kRequests; ++i)
    client->getPath("small", os::Value(os::Dictionary{{"i", i}}), [&](const auto&, const auto&) { ++done; },
                    [&](const auto&, const auto&) { ++done; });
  ASSERT_TRUE(httptest::runUntil([&] { return done == kRequests; }));
  std::set<int> connections;
  for (const auto& request : server.requests()) connections.insert(request.peerPort);
  EXPECT_LE(connections.size(), std::size_t{kAtOnce}) << "connections made for " << kRequests << " requests";
}

TEST(TLHTTPClientTest, CancelsQueuedOperationsByPathAndMethod) {
  HttpTestServer server;
  CannedResponse slow = CannedResponse::text("late");
  slow.delay = 5;
  server.route("GET", "/slow", slow);
  server.route("POST", "/slow", slow);
  auto client = makeClient(server.url("/"));
  std::vector<long> codes;
  auto record = [&](const TLHTTPRequestOperation::Pointer&, const os::Error& e) { codes.push_back(e.code); };
  client->getPath("slow", std::nullopt, nullptr, record);
  client->postPath("slow", std::nullopt, nullptr, record);
  ASSERT_TRUE(server.waitForRequests(2, 30));
  client->cancelAllHTTPOperationsWithMethod("GET", "slow");
  ASSERT_TRUE(httptest::runUntil([&] { return codes.size() == 1; }));
  EXPECT_EQ(codes[0], -999);
  client->cancelAllHTTPOperationsWithMethod(std::nullopt, "slow");
  ASSERT_TRUE(httptest::runUntil([&] { return codes.size() == 2; }));
  EXPECT_EQ(codes[1], -999);
}

TEST(TLHTTPClientTest, BatchReportsProgressPerMemberAndCompletesOnceAfterAll) {
  HttpTestServer server;
  server.route("GET", "/a", CannedResponse::text("1"));
  server.route("GET", "/b", CannedResponse::text("2", 500));
  server.route("GET", "/c", CannedResponse::text("3"));
  auto client = makeClient(server.url("/"));
  std::vector<os::URLRequest> requests;
  for (const char* path : {"a", "b", "c"}) requests.push_back(*client->requestWithMethod("GET", path, std::nullopt));
  std::vector<std::size_t> progress;
  int completions = 0;
  std::size_t finishedAtCompletion = 0;
  client->enqueueBatchOfHTTPRequestOperationsWithRequests(
      requests,
      [&](std::size_t finished, std::size_t total) {
        EXPECT_EQ(total, 3u);
        progress.push_back(finished);
      },
      [&](const std::vector<std::shared_ptr<TLHTTPRequestOperation>>& operations) {
        ++completions;
        EXPECT_TRUE(os::RunLoop::isMainThread());
        for (const auto& op : operations)
          if (op->isFinished()) ++finishedAtCompletion;
      });
  ASSERT_TRUE(httptest::runUntil([&] { return completions > 0; }));
  os::RunLoop::main()->runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(finishedAtCompletion, 3u);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.back(), 3u);
}


// A caller that lets its client go as soon as it has enqueued still hears every answer: a request
// waiting behind the one running, and a batch's completion.
TEST(TLHTTPClientTest, ACallerThatLetsItsClientGoStillHearsEveryAnswer) {
  HttpTestServer server;
  server.route("GET", "/a", CannedResponse::text("1"));
  server.route("GET", "/b", CannedResponse::text("2", 500));
  auto client = makeClient(server.url("/"));
  client->operationQueue()->setMaxConcurrentOperationCount(1);
  std::vector<std::string> answers;
  for (const char* path : {"a", "b"})
    client->getPath(path, std::nullopt, [&, path](const auto&, const auto&) { answers.push_back(std::string(path) + " ok"); },
                    [&, path](const auto&, const auto&) { answers.push_back(std::string(path) + " failed"); });
  client.reset();
  ASSERT_TRUE(httptest::runUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<std::string>{"a ok", "b failed"}));

  client = makeClient(server.url("/"));
  std::vector<os::URLRequest> requests;
  for (const char* path : {"a", "b"}) requests.push_back(*client->requestWithMethod("GET", path, std::nullopt));
  int completions = 0;
  std::size_t members = 0;
  client->enqueueBatchOfHTTPRequestOperationsWithRequests(requests, nullptr, [&](const auto& operations) {
    ++completions;
    members = operations.size();
  });
  client.reset();
  ASSERT_TRUE(httptest::runUntil([&] { return completions > 0; }));
  os::RunLoop::main()->runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(members, 2u);
}

}  // namespace
