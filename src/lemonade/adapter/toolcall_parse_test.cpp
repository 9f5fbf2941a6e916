/*
 * Checks the tool-call parser from its small steps upward: tag stripping, brace matching, argument
 * coercion and single-object decoding, then function blocks, full extraction and message
 * normalising with its counters. Expected calls come from one helper and are compared as whole
 * structs, so a leftover Parameters value or an unexpected Index fails a case as well.
 */
#include "lemonade/adapter/toolcall_parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lemonade {
namespace {

// A normalised call as the tests expect it.
toolCall call(std::string name, std::string args_json_string, std::string id = "") {
  toolCall c;
  c.ID = std::move(id);
  c.Type = "function";
  c.Function.Name = std::move(name);
  // The text includes the outer quotes of the JSON string literal, so empty arguments are written
  // as "{}" with the quotes, not as a bare {}.
  c.Function.Arguments = std::move(args_json_string);
  return c;
}

const ToolNameSet kReadExec{"read", "exec"};

TEST(ToolCallParseTest, StripThinkBlocks) {
  EXPECT_EQ(stripThinkBlocks("<think>plan</think>answer"), "answer");
  EXPECT_EQ(stripThinkBlocks("a<think>never closed"), "a");
  // The first closing tag has no opening before it and stays, while both complete blocks after it
  // go.
  EXPECT_EQ(stripThinkBlocks("x</think>y<think>1</think>z<think>2</think>"), "x</think>yz");
}

TEST(ToolCallParseTest, FirstJSONObject) {
  // The string value holds both kinds of brace and an escaped quote, so a scan that counted braces
  // inside strings would stop too early.
  auto o = firstJSONObject(R"(pre {"a":"}{\"","b":{"c":1}} post)", 0);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.text, R"({"a":"}{\"","b":{"c":1}})");
  // The position counts from the start of the whole text, not from the object.
  EXPECT_EQ(o.next, std::string_view("pre ").size() + o.text.size());
  EXPECT_FALSE(firstJSONObject("{ unclosed", 0).found);
  EXPECT_EQ(firstJSONObject("none", 2).next, 2u);
}

TEST(ToolCallParseTest, CoerceArguments) {
  // The object case also shows that compacting keeps the key order, b before a. Text that is not
  // JSON comes back trimmed and otherwise unchanged.
  struct Case {
    std::string_view raw, want;
  } cases[] = {
      {"", "{}"}, {" null ", "{}"}, {R"("{\"a\":1}")", R"({"a":1})"},
      {R"({ "b" : 2, "a" : [1, 2] })", R"({"b":2,"a":[1,2]})"}, {"not json", "not json"},
      {"  {broken ", "{broken"},
  };
  for (const auto& c : cases) EXPECT_EQ(coerceArgumentsToString(c.raw), c.want) << c.raw;
}

TEST(ToolCallParseTest, ToolCallFromJSONForms) {
  EXPECT_EQ(toolCallFromJSON(R"({"id":"c1","function":{"name":"read","arguments":{"path":"a.md"}}})"),
            call("read", R"("{\"path\":\"a.md\"}")", "c1"));
  // With no arguments member, parameters takes its place and is gone from the result.
  EXPECT_EQ(toolCallFromJSON(R"({"name":"exec","parameters":{"command":"ls"}})"),
            call("exec", R"("{\"command\":\"ls\"}")"));
  EXPECT_EQ(toolCallFromJSON(R"({"name":"exec","arguments":"{\"command\":\"ls\"}"})"),
            call("exec", R"("{\"command\":\"ls\"}")"));
  // A wrong type in the structured form falls back to the flat form.
  EXPECT_EQ(toolCallFromJSON(R"({"index":"1","name":"read"})"), call("read", R"("{}")"));
  // The flat form can't help here, because the name sits inside function and not at the top level.
  EXPECT_FALSE(toolCallFromJSON(R"({"index":"1","function":{"name":"read"}})"));
  EXPECT_FALSE(toolCallFromJSON(R"({"arguments":{}})"));
  EXPECT_FALSE(toolCallFromJSON("{nope"));
}

TEST(ToolCallParseTest, QwenFunctionBlocks) {
  // Only the ends of a value are trimmed: the line break and the two spaces before /tmp are kept,
  // since they may matter to the command.
  auto [text, calls] = parseQwenFunctionBlocks(
      "Sure.\n<tool_call>\n<function=exec>\n<parameter=command>\nls -la\n  /tmp\n</parameter>\n"
      "<parameter=timeout>5</parameter>\n</function>\n</tool_call>");
  EXPECT_EQ(text, "Sure.");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Function.Name, "exec");
  // The arguments are still a plain object at this stage, not a string literal, and 5 has become a
  // string.
  EXPECT_EQ(calls[0].Function.Arguments, R"({"command":"ls -la\n  /tmp","timeout":"5"})");

  // Neither the parameter nor the function is closed, so both run to the end of the text and the
  // call is still found.
  auto [rest, open_calls] = parseQwenFunctionBlocks("<function=read><parameter=path>a.md");
  ASSERT_EQ(open_calls.size(), 1u);
  EXPECT_EQ(open_calls[0].Function.Arguments, R"({"path":"a.md"})");
  EXPECT_EQ(rest, "");

  auto [kept, none] = parseQwenFunctionBlocks("text <function=read no close");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(kept, "text <function=read no close");
}

TEST(ToolCallParseTest, ExtractInlineToolCalls) {
  // The second of the two tagged calls has no closing tag, so the cut ends with its object. Cuts
  // don't merge the spaces around them, hence the double space in "a  b". In the function-block
  // case the first "{" belongs to the content parameter and must not be read as the call itself;
  // its expected keys are in sorted order, content before path.
  struct Case {
    std::string name, text;
    ToolNameSet tools;
    std::string want_text;
    std::vector<toolCall> want_calls;
  } cases[] = {
      {"tagged flat with object args",
       R"(<tool_call>{"name":"read","arguments":{"path":"a.md"}}</tool_call>)", kReadExec, "",
       {call("read", R"("{\"path\":\"a.md\"}")")}},
      {"two tagged calls in order",
       "a <tool_call>{\"name\":\"read\",\"arguments\":{}}</tool_call> b "
       "<tool_call>{\"function\":{\"name\":\"exec\",\"arguments\":\"{\\\"command\\\":\\\"ls\\\"}\"}}",
       kReadExec, "a  b",
       {call("read", R"("{}")"), call("exec", R"("{\"command\":\"ls\"}")")}},
      {"undecodable tagged block is cut", "x <tool_call>{\"foo\":1}</tool_call> y", kReadExec,
       "x  y", {}},
      {"tag without JSON stays", "x <tool_call> nothing", kReadExec, "x <tool_call> nothing", {}},
      {"bare JSON of an offered tool", R"(I will read. {"name":"read","arguments":{"path":"b"}})",
       kReadExec, "I will read.", {call("read", R"("{\"path\":\"b\"}")")}},
      {"bare JSON of another tool stays", R"({"name":"browse","arguments":{}})", kReadExec,
       R"({"name":"browse","arguments":{}})", {}},
      {"bare JSON without offered tools stays", R"({"name":"read"})", {}, R"({"name":"read"})", {}},
      {"function block with a JSON parameter inside a tag",
       "<tool_call>\n<function=write>\n<parameter=path>cfg.json</parameter>\n"
       "<parameter=content>{\"a\": 1}</parameter>\n</function>\n</tool_call>",
       ToolNameSet{"write"}, "",
       {call("write", R"("{\"content\":\"{\\\"a\\\": 1}\",\"path\":\"cfg.json\"}")")}},
      {"reasoning removed first", "<think>{\"name\":\"read\"}</think>done", kReadExec, "done", {}},
  };
  for (const auto& c : cases) {
    auto [text, calls] = extractInlineToolCalls(c.text, c.tools);
    EXPECT_EQ(text, c.want_text) << c.name;
    EXPECT_EQ(calls, c.want_calls) << c.name;
  }
}

TEST(ToolCallParseTest, NormalizeAssistantMessage) {
  // Only this call has an object as its arguments, so it alone raises stats.args; those of ghost
  // are already a string.
  toolCall structured;
  structured.ID = "s1";
  structured.Function = {"read", R"({"path":"x"})", ""};
  toolCall ghost;
  ghost.Function = {"browse", R"("{}")", ""};

  auto out = NormalizeAssistantMessage(
      "<think>hm</think> text <tool_call>{\"name\":\"exec\",\"arguments\":{}}</tool_call>", "",
      {structured, ghost}, kReadExec);
  EXPECT_EQ(out.content, "text");
  ASSERT_EQ(out.calls.size(), 2u);
  EXPECT_EQ(out.calls[0], call("read", R"("{\"path\":\"x\"}")", "s1"));
  EXPECT_EQ(out.calls[1].Function.Name, "exec");
  // Two structured calls and one inline call make three; browse was not offered and is dropped,
  // which leaves two.
  EXPECT_EQ(out.stats, (repairStats{.args = 1, .inline_ = 1, .hallucinated = 1, .kept = 2}));

  // The content holds no call, so the reasoning is searched, and the content itself comes back
  // unchanged.
  auto from_reasoning = NormalizeAssistantMessage(
      "Let me check.", "<tool_call>{\"name\":\"read\",\"arguments\":{}}</tool_call>", {}, kReadExec);
  EXPECT_EQ(from_reasoning.content, "Let me check.");
  EXPECT_EQ(from_reasoning.stats, (repairStats{.reasoning = 1, .kept = 1}));

  // With no offered names the filter is off, so browse is kept and not counted as hallucinated.
  auto unfiltered = NormalizeAssistantMessage("", "", {ghost}, {});
  EXPECT_EQ(unfiltered.stats, (repairStats{.kept = 1}));
}

TEST(ToolCallParseTest, ModelNames) {
  // Names are matched with their letter case: Gemma-4-E4B-it-GGUF needs no repair, while its
  // lower-case spelling does. Names that are not recognised, the empty one included, get repair.
  struct Case {
    std::string_view model;
    bool repair;
  } cases[] = {
      {"Qwen3.5-9B-GGUF", true},          {"Gemma-4-E4B-it-GGUF", false},
      {"gpt-oss-20b-mxfp4-GGUF", false},  {"Llama-3.2-1B-Instruct-GGUF", true},
      {"lemonade/Gemma-4-E4B-it-GGUF", false}, {"a/b/gpt-oss-20b-mxfp4-GGUF", false},
      {"gemma-4-e4b-it-gguf", true},      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(modelNeedsToolCallRepair(c.model), c.repair) << c.model;
}

}  // namespace
}  // namespace lemonade
