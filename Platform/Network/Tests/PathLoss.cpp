/*
 * Test helpers that reach into this process's own IPv4 TCP sockets, found by scanning
 * /proc/self/fd. findClientSocket matches a socket by its local and peer ports, and both other
 * entry points start from it. holdBackOutput leaves the matched socket in TCP repair mode with its
 * send queue selected. reportHostUnreachable reads the socket's next sequence number in repair
 * mode, switches IP_RECVERR on, and sends a raw ICMP host-unreachable to loopback that quotes the
 * connection. Each entry point returns an empty string on success, or a text giving the reason.
 */
#include "Platform/Network/Tests/PathLoss.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace platform::testing {
namespace {

std::uint16_t portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

// The sequence number the client sends next, read in repair mode.
std::optional<std::uint32_t> nextSequence(int fd) {
  int on = TCP_REPAIR_ON, off = TCP_REPAIR_OFF, queue = TCP_SEND_QUEUE;
  std::uint32_t sequence = 0;
  socklen_t size = sizeof sequence;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) return std::nullopt;
  // Repair mode is switched off again even when the read failed, so the socket leaves this
  // function in normal mode either way.
  const bool read = ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR_QUEUE, &queue, sizeof queue) == 0 &&
                    ::getsockopt(fd, IPPROTO_TCP, TCP_QUEUE_SEQ, &sequence, &size) == 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &off, sizeof off);
  if (!read) return std::nullopt;
  return sequence;
}

std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  // Sums big-endian 16-bit words; an odd last byte is padded as the high half. For example, 01 02
  // 03 gives 0x0102 + 0x0300 = 0x0402, and its complement is 0xFBFD.
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Byte-swapped so that storing it as a native uint16 into a header puts it in network order.
  return htons(static_cast<std::uint16_t>(~sum));
}

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<int> findClientSocket(std::uint16_t clientPort, std::uint16_t serverPort) {
  DIR* directory = ::opendir("/proc/self/fd");
  if (!directory) return std::nullopt;
  std::optional<int> found;
  while (const dirent* entry = ::readdir(directory)) {
    // Non-numeric names such as "." and ".." parse as 0; the getsockname and family checks skip
    // any fd that is not an IPv4 socket.
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    // If several sockets match, the last one met in directory order is kept.
    if (portOf(local) == clientPort && portOf(peer) == serverPort) found = fd;
  }
  ::closedir(directory);
  return found;
}

std::string holdBackOutput(std::uint16_t clientPort, std::uint16_t serverPort) {
  const auto fd = findClientSocket(clientPort, serverPort);
  if (!fd) return "no such connection";
  // Repair mode is deliberately left on; nothing here switches it off again.
  const int on = TCP_REPAIR_ON, queue = TCP_SEND_QUEUE;
  if (::setsockopt(*fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0 ||
      ::setsockopt(*fd, IPPROTO_TCP, TCP_REPAIR_QUEUE, &queue, sizeof queue) != 0) {
    return failure("cannot put the socket in repair mode");
  }
  return {};
}


std::string reportHostUnreachable(std::uint16_t clientPort, std::uint16_t serverPort) {
  const int sender = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (sender < 0) return failure("no raw socket");
  const auto fd = findClientSocket(clientPort, serverPort);
  if (!fd) {
    ::close(sender);
    return "no such connection";
  }
  const int on = 1;
  const auto sequence = nextSequence(*fd);
  if (!sequence || ::setsockopt(*fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) {
    const std::string why = failure("cannot reach into the socket");
    ::close(sender);
    return why;
  }
  // ICMP header, then the quoted IP header and the first 8 bytes of TCP.
  std::vector<std::uint8_t> message(sizeof(icmphdr) + sizeof(iphdr) + 8);
  auto* icmp = reinterpret_cast<icmphdr*>(message.data());
  icmp->type = ICMP_DEST_UNREACH;
  icmp->code = ICMP_HOST_UNREACH;
  auto* quoted = reinterpret_cast<iphdr*>(message.data() + sizeof(icmphdr));
  quoted->version = 4;
  quoted->ihl = 5;
  quoted->ttl = 64;
  quoted->protocol = IPPROTO_TCP;
  // The length claims a full TCP header, although the quote carries only its first 8 bytes.
  quoted->tot_len = htons(sizeof(iphdr) + sizeof(tcphdr));
  quoted->saddr = quoted->daddr = htonl(INADDR_LOOPBACK);
  // The vector starts zeroed, so the check field is 0 while this sum is taken.
  quoted->check = checksum(reinterpret_cast<const std::uint8_t*>(quoted), sizeof(iphdr));
  std::uint8_t* tcp = message.data() + sizeof(icmphdr) + sizeof(iphdr);
  // The quoted TCP start holds the source port, the destination port and the sequence number, so
  // the report names the client's connection.
  const std::uint16_t ports[] = {htons(clientPort), htons(serverPort)};
  const std::uint32_t sequenceField = htonl(*sequence);
  std::memcpy(tcp, ports, sizeof ports);
  std::memcpy(tcp + 4, &sequenceField, sizeof sequenceField);
  // Computed last, over the header and the quote, while the checksum field is still zero.
  icmp->checksum = checksum(message.data(), message.size());

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a raw IPPROTO_ICMP socket the kernel adds the outer IP header; a short send counts as a
  // failure.
  const bool sent = ::sendto(sender, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&target),
                             sizeof target) == static_cast<ssize_t>(message.size());
  const std::string why = sent ? std::string() : failure("cannot send the report");
  ::close(sender);
  return why;
}

}  // namespace platform::testing
