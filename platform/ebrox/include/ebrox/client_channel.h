// Texts pushed to the client of the request that the process is running.
//
// Here the client is a per-process channel: every text pushed is appended to it, whole and
// in order, for the program that runs the request to show and for tests to read. One request
// runs at a time per process, so the channel is not synchronised.
#ifndef EBROX_CLIENT_CHANNEL_H_
#define EBROX_CLIENT_CHANNEL_H_

#include <cstdint>
#include <string>
#include <vector>

// The client of the current request; the only one this process talks to.
constexpr int32_t kRequestingClient = 0;

// Sends `text` to `client`: with `length` 0 the text up to its NUL, else `length` bytes of
// it. The last argument is the transfer mode; every caller sends whole texts (1), and the
// channel keeps each text whole whatever the mode. Returns 0 when the text was sent, 8 when
// the text is null or the client is not the requesting client.
int32_t xferTextBuff(int32_t client, const char* text, uint32_t length, int32_t mode);

// The texts sent since the channel was last cleared, oldest first.
const std::vector<std::string>& ebroxClientChannel();

// Empties the channel.
void ebroxClearClientChannel();

#endif  // EBROX_CLIENT_CHANNEL_H_
