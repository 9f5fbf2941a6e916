#!/usr/bin/env python3
"""Writes the proxy comparison's inputs into a folder: request.json, a 60 KB
agent request on which all four rewriting steps act (system prompt with
the tool advert, 20 tools, 40 messages with 6 tool-call rounds), and
stream/api/v1/chat/completions, a 2,000-event streamed answer."""
import json
import os
import sys

out = sys.argv[1]
system = "You are a personal assistant running inside OpenClaw.\n"
system += "".join(f"Rule {i}: be helpful, be precise, and keep answers short when you can.\n" for i in range(120))
system += "Pi lists the standard tools above. This runtime enables:\n"
tools = []
for i in range(20):
    system += f"- tool_{i}: does something useful\n"
    tools.append({"type": "function", "function": {
        "name": f"tool_{i}", "description": "d" * 300,
        "parameters": {"type": "object", "properties": {"path": {"type": "string"}, "content": {"type": "string"}},
                       "required": ["path"]}}})
system += "## Workspace\nYour working directory is the workspace folder.\n"
messages = [{"role": "system", "content": system}]
rounds = 0
i = 0
while len(messages) < 40:
    messages.append({"role": "user", "content": f"Question {i}: " + "q" * 700})
    if rounds < 6 and i % 2 == 0:
        call_id = f"call_{rounds}"
        rounds += 1
        messages.append({"role": "assistant", "content": "Let me look.", "tool_calls": [
            {"id": call_id, "type": "function", "function": {"name": "tool_1", "arguments": '{"path":"notes.md"}'}}]})
        messages.append({"role": "tool", "tool_call_id": call_id, "content": "r" * 2500})
    else:
        messages.append({"role": "assistant", "content": "a" * 900})
    i += 1
body = {"model": "Qwen3.5-4B-GGUF", "stream": False, "store": False, "max_completion_tokens": 4096,
        "messages": messages, "tools": tools}
with open(os.path.join(out, "request.json"), "w") as f:
    json.dump(body, f, separators=(",", ":"))
os.makedirs(os.path.join(out, "stream", "api", "v1", "chat"), exist_ok=True)
with open(os.path.join(out, "stream", "api", "v1", "chat", "completions"), "w") as f:
    for n in range(2000):
        chunk = {"choices": [{"delta": {"content": f"token {n} "}, "index": 0}], "object": "chat.completion.chunk"}
        f.write("data: " + json.dumps(chunk, separators=(",", ":")) + "\n\n")
    f.write("data: [DONE]\n\n")
