// Writing all of a text to a descriptor, through the short writes and
// interruptions that pipes, sockets and nearly full disks give.
#ifndef TARSEL_SERVER_WRITE_ALL_H
#define TARSEL_SERVER_WRITE_ALL_H

#include <cstddef>
#include <string_view>

namespace tarsel::server {

// How much of `bytes` reached `fd`: all of it, or less when a write failed
// (errno says why) or took nothing.
std::size_t WriteAll(int fd, std::string_view bytes);

}  // namespace tarsel::server

#endif
