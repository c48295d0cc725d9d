/*
 * Sets up a delayed link between two network namespaces and measures it. In each namespace a TUN
 * device is opened from a thread inside that namespace, allowed to route 127.x addresses, given a
 * point-to-point address and brought up. The two descriptors are then handed to a DelayLine, which
 * relays packets between them. Descriptor owns a file descriptor until it is released, so a
 * failure partway closes whatever was already opened. connectTime times one TCP handshake across
 * the link.
 */
#include "tests/broadcast/support/DelayedPath.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/peers/support/Process.hpp"

namespace broadcast_tests {
namespace {

// Both ends use this name without a clash, because each namespace has its own set of interfaces.
constexpr const char* kDevice = "delayed";
constexpr const char* kNearAddress = "127.0.0.2";
constexpr const char* kFarAddress = "127.0.0.1";

// errno is read when this is called, so it must be called before anything else can change errno.
std::runtime_error systemError(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return descriptor_; }
  int release() noexcept { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

// A TUN device in `space` with `address` on its side of the link and `peer`
// across it, up; the descriptor that carries its packets.
int openLinkEnd(const NetworkNamespace& space, const std::string& address, const std::string& peer) {
  // Opening the device inside `space` makes it that namespace's device. Wrapping the returned int
  // again here closes it if the ip command below fails.
  Descriptor device(space.run([] {
    Descriptor tun(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (tun.get() < 0) throw systemError("cannot open /dev/net/tun");
    ifreq request{};
    // IFF_NO_PI: each read or write is a bare IP packet with no extra header, so the bytes pass
    // from one end to the other unchanged.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // Copying at most IFNAMSIZ - 1 bytes into the zeroed request leaves the name terminated.
    std::strncpy(request.ifr_name, kDevice, IFNAMSIZ - 1);
    if (::ioctl(tun.get(), TUNSETIFF, &request) != 0) throw systemError("cannot make a TUN device");
    // Loopback addresses leave and arrive over this device, not only over lo.
    std::ofstream localnet(std::string("/proc/sys/net/ipv4/conf/") + kDevice + "/route_localnet");
    if (!(localnet << 1 << std::flush)) throw std::runtime_error("cannot let 127.x route over the TUN device");
    return tun.release();
  }));
  const std::string ip = "ip -n " + space.name() + " ";
  const auto configured = peers::run(ip + "address add " + address + " peer " + peer + " dev " + kDevice + " && " + ip +
                                     "link set " + kDevice + " up");
  if (configured.exitCode != 0) throw std::runtime_error("cannot set up the delayed link: " + configured.output);
  return device.release();
}

sockaddr_in farAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, kFarAddress, &address.sin_addr);
  return address;
}

}  // namespace

// If the far end fails, nearDevice closes the near descriptor. On success the DelayLine takes both
// descriptors.
DelayedPath::DelayedPath(std::chrono::milliseconds oneWay) : near_("near"), far_("far") {
  Descriptor nearDevice(openLinkEnd(near_, kNearAddress, kFarAddress));
  Descriptor farDevice(openLinkEnd(far_, kFarAddress, kNearAddress));
  line_ = std::make_unique<DelayLine>(nearDevice.release(), farDevice.release(), oneWay);
}

std::chrono::steady_clock::duration DelayedPath::connectTime() const {
  // Port 0 lets the kernel pick the far end's port, which getsockname reads back below. Nothing
  // accepts the connection: the kernel completes the handshake into the backlog of 1.
  Descriptor listener(far_.run([] {
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = farAddress(0);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), 1) != 0) {
      throw systemError("cannot listen at the far end");
    }
    return socket.release();
  }));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  // Because the client is made in the near namespace, its connect goes over the TUN link. Being
  // non-blocking, connect returns EINPROGRESS, and poll waits for the handshake.
  Descriptor client(near_.run([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }));
  const auto address = farAddress(ntohs(bound.sin_port));
  // The clock starts just before the SYN leaves. The SYN and the SYN-ACK each cross the delay
  // line, so with oneWay = 50 ms this measures about 100 ms.
  const auto start = std::chrono::steady_clock::now();
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    throw systemError("cannot connect across the delayed link");
  }
  pollfd connected{client.get(), POLLOUT, 0};
  // Writable means the handshake ended, whether it succeeded or failed; SO_ERROR tells which.
  if (::poll(&connected, 1, 5000) != 1) throw std::runtime_error("no connection across the delayed link within 5 s");
  const auto took = std::chrono::steady_clock::now() - start;
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(client.get(), SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) throw std::runtime_error("no connection across the delayed link: " + std::string(std::strerror(error)));
  return took;
}

}  // namespace broadcast_tests
