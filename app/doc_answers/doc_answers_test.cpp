#include "app/doc_answers/doc_answers.h"

#include <gtest/gtest.h>

namespace {

TEST(DocAnswersTest, ValuesOfWellFormedAndOtherAnswers) {
  struct Case {
    const char* body;
    const char* token;  // the same body read as a token answer
    const char* id;     // ... as a file-id answer
    bool bad_json;
  } cases[] = {
      {R"({"data": {"token": "t-1", "id": "f-9"}})", "t-1", "f-9", false},
      {R"({"data": {"token": 5, "id": ["x"]}})", "", "", false},
      {R"({"data": "token"})", "", "", false},
      {R"(["data"])", "", "", false},
      {R"({"data": {"token": "caf\u00e9"}})", "caf\xc3\xa9", "", false},
      {"", "", "", true},
      {"{\"data\": {\"token\": \"t", "", "", true},
      {"\xff\xfe{}", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    bool bad = !c.bad_json;
    EXPECT_EQ(QByteArray(c.token), CofferTokenFromAnswer(c.body, &bad));
    EXPECT_EQ(c.bad_json, bad);
    EXPECT_EQ(QByteArray(c.id), CofferFileIdFromAnswer(c.body));
  }
}

TEST(DocAnswersTest, ViewTokensKeepOrderAndSkipNonStrings) {
  EXPECT_EQ((QStringList{"a", "c"}), ViewTokensFromAnswer(R"({"value": {"viewTokens": ["a", 7, null, "c"]}})"));
  EXPECT_TRUE(ViewTokensFromAnswer(R"({"value": {"viewTokens": "a"}})").isEmpty());
  EXPECT_TRUE(ViewTokensFromAnswer(R"({"value": []})").isEmpty());
  bool bad = false;
  EXPECT_TRUE(ViewTokensFromAnswer("not json", &bad).isEmpty());
  EXPECT_TRUE(bad);
}

// An empty string names no view: it gives no token, as a number does, so a
// start that needs that token finds too few.
TEST(DocAnswersTest, EmptyViewTokensAreSkipped) {
  struct Case {
    const char* body;
    QStringList tokens;
  } cases[] = {
      {R"({"value":{"viewTokens":["",""]}})", {}},
      {R"({"value":{"viewTokens":["", "a", 7, "", "b"]}})", {"a", "b"}},
      {R"({"value":{"viewTokens":[" ", "c"]}})", {" ", "c"}},  // only the empty string names nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    bool bad = true;
    EXPECT_EQ(c.tokens, ViewTokensFromAnswer(c.body, &bad));
    EXPECT_FALSE(bad);
  }
}

// Only the first tokens asked for are taken; empty strings and other values
// before them count for nothing, as without a limit.
TEST(DocAnswersTest, ViewTokensUpToTheNumberAskedFor) {
  const QByteArray body = R"({"value":{"viewTokens":["", "a", 7, "b", null, "c", "d"]}})";
  struct Case {
    int max_tokens;
    QStringList tokens;
  } cases[] = {
      {0, {}}, {1, {"a"}}, {2, {"a", "b"}}, {3, {"a", "b", "c"}}, {4, {"a", "b", "c", "d"}},
      {10, {"a", "b", "c", "d"}}, {-1, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_tokens);
    bool bad = true;
    EXPECT_EQ(c.tokens, ViewTokensFromAnswer(body, &bad, c.max_tokens));
    EXPECT_FALSE(bad);
  }
  bool bad = false;
  EXPECT_TRUE(ViewTokensFromAnswer(R"({"value":{"viewTokens":["a")", &bad, 1).isEmpty());
  EXPECT_TRUE(bad);
}

}  // namespace
