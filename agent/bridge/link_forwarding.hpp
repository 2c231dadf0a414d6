#pragma once
// The hand-over of a second instance's launch link to the running agent, over the agent's own
// bridge as a plain websocket client.
#include <string>

namespace zilk::bridge {

// The one text frame that carries the link: {"type":"link","url":...}.
std::string link_message(const std::string& link);

// Connects to ws://127.0.0.1:47151/zilk (connection and handshake within five seconds), sends
// the link message and an empty close frame, and does not wait for the agent's answer.
// True when the link message was written. Blocks the calling thread; logs nothing.
bool forward_link(const std::string& link);

} // namespace zilk::bridge
