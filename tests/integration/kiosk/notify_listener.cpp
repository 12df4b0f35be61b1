// The service manager's end of the notify protocol, for the kiosk test: a datagram socket at the
// path given, open to every user (the console runs as another user than the test), printing each
// datagram as one line "PID TEXT" with the sender's process id from its credentials, which is
// what systemd's NotifyAccess= judges. Runs until it is stopped.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) >= sizeof(sockaddr_un::sun_path)) {
    std::fprintf(stderr, "usage: velmork-notify-listener SOCKET_PATH\n");
    return 2;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, argv[1]);
  ::unlink(argv[1]);
  const int on = 1;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(argv[1], 0666) != 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    std::perror("velmork-notify-listener");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    char text[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec part{text, sizeof text - 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(fd, &message, 0);
    if (size < 0) continue;
    long pid = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        pid = credentials.pid;
      }
    }
    // A datagram may hold several lines ("READY=1\nSTATUS=..."): one output line each.
    std::string all(text, static_cast<std::size_t>(size));
    std::size_t start = 0;
    while (start <= all.size()) {
      const std::size_t end = all.find('\n', start);
      const std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty()) std::printf("%ld %s\n", pid, line.c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
    std::fflush(stdout);
  }
}
