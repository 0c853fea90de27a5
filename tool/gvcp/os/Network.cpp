// Linux implementation of the adapter, address, ARP and neighbour queries.
#include "os/Network.h"

// glibc's net/if.h must come before the kernel headers that include linux/if.h.
#include <net/if.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace OrvkitOs {
namespace {

// Reads adapters, addresses and neighbours from the kernel over rtnetlink, changes neighbour
// entries the same way, and probes an IPv4 address with ARP packets. Dump carries the table reads
// and Change the modifications, each on a netlink socket of its own. SendArp combines the address
// and link tables to choose an adapter, then hands over to Probe. The two replaceable queries are
// shared state under hookLock; they stand in only for QueryAdapters and QueryAddressTable, while
// SendArp reads the kernel directly. Failure reasons mostly travel in errno, so cleanup on the way
// out must not disturb it.
std::mutex hookLock;
// An empty function means that the kernel is asked. Read and replaced only while hookLock is held.
std::function<bool(std::vector<AdapterInfo>&)> adapterHook;
std::function<bool(std::vector<AddressRow>&)> addressHook;
// Milliseconds, and not zero: SetArpTimeout stores 1 instead. Atomic, so that it can be changed
// while another thread is probing without taking hookLock.
std::atomic<uint32_t> arpTimeoutMs{600};

// A file descriptor closed on scope exit. errno stays as the failure that
// ended the scope left it: the callers report it.
class Fd {
public:
  // Takes ownership of the descriptor. A negative value is allowed and means that the opening call
  // failed, so call results can be passed in directly and tested with valid().
  explicit Fd(int fd = -1) : fd(fd) {}
  ~Fd() {
    if (fd < 0) return;
    const int error = errno;
    close(fd);
    errno = error;
  }
  // A copy would close the same number twice, and by then that number could belong to another open
  // file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd; }
  bool valid() const { return fd >= 0; }

private:
  int fd;
};

// Host-order mask for a prefix length: 24 gives a shift of 8 and so 0xFFFFFF00. The ends are
// handled apart because shifting a 32-bit value by 32, as prefix 0 would, is undefined in C++.
uint32_t PrefixToMask(unsigned prefix) {
  if (prefix == 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - prefix);
}

// ---- rtnetlink -----------------------------------------------------------

int OpenNetlink() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  // The port id stays 0, which lets the kernel assign a unique one, so several of these sockets
  // can be open in the process at once.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{5, 0};  // the kernel answers at once; this only guards a hang
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

// Port id 0 in the destination addresses the kernel. A partial send counts as failure too, and
// errno need not be set then, which is why callers fall back to EIO.
bool SendNetlink(int fd, const void* message, size_t length) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return sendto(fd, message, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
         static_cast<ssize_t>(length);
}

// Runs a dump request and calls handle for every message of the answer.
template <typename Handler>
bool Dump(int type, unsigned char family, Handler handle) {
  // An answer may span several datagrams, each holding several messages, so the loops run until
  // NLMSG_DONE. Handlers may already have run when a later receive fails; a false result therefore
  // means that whatever they collected is incomplete.
  Fd fd(OpenNetlink());
  if (!fd.valid()) return false;
  struct {
    nlmsghdr header;
    rtgenmsg body;
    char pad[16];
  } request{};
  // The length covers the header and the family byte's structure only; pad is not part of the
  // message sent.
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = static_cast<uint16_t>(type);
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtgen_family = family;
  if (!SendNetlink(fd.get(), &request, request.header.nlmsg_len)) return false;

  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    int left = static_cast<int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      // The end of a dump is marked by its own message, not by an empty read, so this is the one
      // successful exit.
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // The kernel reports errors as negative errno values, -1 for EPERM for instance; the sign
        // is turned so that callers find the usual positive code in errno.
        errno = error->error < 0 ? -error->error : EIO;
        return false;
      }
      // Handlers get messages of whatever type remains and must check it themselves. The pointer
      // refers to buffer, which the next recv overwrites, so they have to copy what they keep.
      handle(header);
    }
  }
}

// Sends one change request and waits for the kernel's acknowledge; 0 or an errno.
int Change(nlmsghdr* message) {
  Fd fd(OpenNetlink());
  // A result of 0 would mean success to the caller, so a failure that left errno at zero is turned
  // into EIO.
  if (!fd.valid()) return errno ? errno : EIO;
  // NLM_F_ACK makes the kernel confirm success as well; without it a successful change would bring
  // no message and the loop below would wait for the receive timeout.
  message->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  message->nlmsg_seq = 2;
  if (!SendNetlink(fd.get(), message, message->nlmsg_len)) return errno ? errno : EIO;
  char buffer[8192];
  for (;;) {
    ssize_t got = recv(fd.get(), buffer, sizeof(buffer), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    int left = static_cast<int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_ERROR) {
        auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(header));
        // An acknowledge is an error message with code 0, so this one line returns both outcomes:
        // 0 for done, or a positive errno such as 2 when the kernel sent -2.
        return -error->error;
      }
    }
  }
}

// Appends one attribute behind the message's current end and advances nlmsg_len. Capacity counts
// from the start of the message, header included. For a neighbour message of 28 bytes, a 4-byte
// address takes 8 and brings it to 36; a 6-byte hardware address takes 10, padded to 12, and
// brings it to 48.
void AddAttribute(nlmsghdr* message, size_t capacity, uint16_t type, const void* data,
                  size_t length) {
  size_t offset = NLMSG_ALIGN(message->nlmsg_len);
  size_t attributeLength = RTA_LENGTH(length);
  if (offset + RTA_ALIGN(attributeLength) > capacity) throw std::length_error("netlink message");
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(message) + offset);
  attribute->rta_type = type;
  // The attribute's own length excludes the padding, while nlmsg_len below includes it, so that
  // the next attribute starts aligned.
  attribute->rta_len = static_cast<uint16_t>(attributeLength);
  std::memcpy(RTA_DATA(attribute), data, length);
  message->nlmsg_len = static_cast<uint32_t>(offset + RTA_ALIGN(attributeLength));
}

// ---- links ---------------------------------------------------------------

struct Link {
  uint32_t index = 0;
  unsigned type = 0;
  unsigned flags = 0;
  std::string name;
  std::string alias;
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  // Tells a link without a usable address from one whose mac is really all zeros; SendArp does not
  // probe from a link where this is false.
  bool hasMac = false;
  unsigned operState = IF_OPER_UNKNOWN;
};

// Collects links of every kind. Selecting the Ethernet ones is left to IsEthernet, because SendArp
// also needs the others to look up the interface of a local address.
bool QueryLinks(std::vector<Link>& links) {
  links.clear();
  return Dump(RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* header) {
    if (header->nlmsg_type != RTM_NEWLINK) return;
    auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(header));
    Link link;
    link.index = static_cast<uint32_t>(info->ifi_index);
    link.type = info->ifi_type;
    link.flags = info->ifi_flags;
    int length = static_cast<int>(IFLA_PAYLOAD(header));
    for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
      const char* data = static_cast<const char*>(RTA_DATA(attribute));
      size_t size = RTA_PAYLOAD(attribute);
      switch (attribute->rta_type) {
        case IFLA_IFNAME:
          // The payload size bounds the search for the terminating zero, so a name that lacks one
          // is not read past its attribute.
          link.name.assign(data, strnlen(data, size));
          break;
        case IFLA_IFALIAS:
          link.alias.assign(data, strnlen(data, size));
          break;
        case IFLA_ADDRESS:
          // Shorter hardware addresses leave hasMac false; of longer ones the first six bytes are
          // kept.
          if (size >= 6) {
            std::memcpy(link.mac, data, 6);
            link.hasMac = true;
          }
          break;
        case IFLA_OPERSTATE:
          if (size >= 1) link.operState = static_cast<unsigned char>(data[0]);
          break;
        default:
          break;
      }
    }
    links.push_back(link);
  });
}

// Whether an error of a descriptor-making call means that the system could
// not be asked (out of descriptors or memory), rather than an answer.
bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

// Failed is kept apart from No so that a shortage of descriptors is not mistaken for a statement
// about the adapter.
enum class Answer { No, Yes, Failed };

// Wireless adapters answer the wireless-extension name query, and sysfs
// shows them with a "wireless" or "phy80211" entry (looked at only when the
// sysfs entry belongs to the same interface index, i.e. to this namespace).
Answer IsWireless(const Link& link) {
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Answer::Failed;
  constexpr unsigned long WirelessNameQuery = 0x8B01;  // SIOCGIWNAME
  ifreq request{};
  // The request is zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
  // terminated.
  std::strncpy(request.ifr_name, link.name.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd.get(), WirelessNameQuery, &request) == 0) return Answer::Yes;

  const std::string base = "/sys/class/net/" + link.name;
  Fd indexFile(open((base + "/ifindex").c_str(), O_RDONLY | O_CLOEXEC));
  // A missing sysfs entry is an answer, not wireless as far as can be seen; running out of
  // descriptors or memory is not, and makes the whole adapter query fail.
  if (!indexFile.valid()) return OutOfResources(errno) ? Answer::Failed : Answer::No;
  char text[32] = {0};
  const ssize_t got = read(indexFile.get(), text, sizeof(text) - 1);
  if (got <= 0) return Answer::No;
  char* end = nullptr;
  const unsigned long sysIndex = std::strtoul(text, &end, 10);
  // The file holds the index as decimal text. No digits, or another index, means that the sysfs
  // entry describes a different interface of the same name.
  if (end == text || sysIndex != link.index) return Answer::No;
  struct stat info;
  return stat((base + "/wireless").c_str(), &info) == 0 || stat((base + "/phy80211").c_str(), &info) == 0
             ? Answer::Yes
             : Answer::No;
}

// Wireless adapters usually carry the Ethernet link type as well, so the type alone does not
// decide. The cheap tests come first because IsWireless opens a socket and possibly a file for
// each link.
Answer IsEthernet(const Link& link) {
  if (link.type != ARPHRD_ETHER) return Answer::No;
  if (link.flags & IFF_LOOPBACK) return Answer::No;
  if (link.name.empty()) return Answer::No;
  switch (IsWireless(link)) {
    case Answer::Yes:
      return Answer::No;
    case Answer::No:
      return Answer::Yes;
    default:
      return Answer::Failed;
  }
}

constexpr uint64_t UnknownLinkSpeedMbit = 1000;

// Link speed in Mbit/s from the driver, 0 when it does not know; false when
// the driver could not be asked at all.
bool LinkSpeedMbit(const std::string& name, uint64_t& mbit) {
  mbit = 0;
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  ethtool_cmd command{};
  command.cmd = ETHTOOL_GSET;
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char*>(&command);
  // A driver that rejects the query has answered "unknown": the result is true with mbit still 0.
  // Only a lack of descriptors or memory gives false.
  if (ioctl(fd.get(), SIOCETHTOOL, &request) != 0) return !OutOfResources(errno);
  uint32_t speed = ethtool_cmd_speed(&command);
  // Unknown speeds appear as 0, as all 32 bits set, or as 0xFFFF when only the lower 16-bit half
  // was filled in. Taken literally, 0xFFFF would be 65535 Mbit/s.
  if (speed == 0 || speed == static_cast<uint32_t>(SPEED_UNKNOWN) || speed == 0xFFFF) return true;
  mbit = speed;
  return true;
}

// A failure of the system to answer, not an answer: the adapters are not
// known then (errno tells why).
bool KernelAdapters(std::vector<AdapterInfo>& adapters) {
  std::vector<Link> links;
  if (!QueryLinks(links)) return false;
  for (const Link& link : links) {
    const Answer ethernet = IsEthernet(link);
    // One link that cannot be classified fails the whole query, as leaving it out would pass for
    // an answer that the adapter does not exist.
    if (ethernet == Answer::Failed) return false;
    if (ethernet == Answer::No) continue;
    AdapterInfo adapter;
    adapter.index = link.index;
    adapter.name = link.name;
    adapter.description = link.alias.empty() ? link.name : link.alias;
    adapter.friendlyName = link.name;
    std::memcpy(adapter.mac, link.mac, 6);
    adapter.up = link.operState == IF_OPER_UP;
    if (adapter.up) {
      // A link that is up but whose driver reports no speed (virtual NICs
      // such as virtio) still carries traffic: it counts as 1 Gbit/s so
      // that it is not taken for an adapter without link.
      uint64_t mbit = 0;
      if (!LinkSpeedMbit(link.name, mbit)) return false;
      adapter.receiveLinkSpeed = (mbit ? mbit : UnknownLinkSpeedMbit) * 1000000ull;
    }
    adapters.push_back(adapter);
  }
  return true;
}

bool KernelAddresses(std::vector<AddressRow>& rows) {
  return Dump(RTM_GETADDR, AF_INET, [&](nlmsghdr* header) {
    if (header->nlmsg_type != RTM_NEWADDR) return;
    auto* info = static_cast<ifaddrmsg*>(NLMSG_DATA(header));
    if (info->ifa_family != AF_INET) return;
    uint32_t local = 0, address = 0;
    bool hasLocal = false, hasAddress = false;
    int length = static_cast<int>(IFA_PAYLOAD(header));
    for (auto* attribute = IFA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
      // Both attributes of interest hold a 4-byte IPv4 address; the check keeps the copies below
      // within the payload.
      if (RTA_PAYLOAD(attribute) < 4) continue;
      if (attribute->rta_type == IFA_LOCAL) {
        std::memcpy(&local, RTA_DATA(attribute), 4);
        hasLocal = true;
      } else if (attribute->rta_type == IFA_ADDRESS) {
        std::memcpy(&address, RTA_DATA(attribute), 4);
        hasAddress = true;
      }
    }
    if (!hasLocal && !hasAddress) return;
    AddressRow row;
    row.index = info->ifa_index;
    // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL is this host's own,
    // so the local one wins and the other serves only when it is absent.
    row.ip = ntohl(hasLocal ? local : address);
    row.mask = PrefixToMask(info->ifa_prefixlen);
    rows.push_back(row);
  });
}

// ---- ARP -----------------------------------------------------------------

struct ArpPacket {
  // The fields follow the wire layout of ARP for Ethernet and IPv4, 28 bytes in all. Packing keeps
  // the compiler from inserting gaps, and multi-byte values are in network order.
  uint16_t hardwareType;
  uint16_t protocolType;
  uint8_t hardwareLength;
  uint8_t protocolLength;
  uint16_t operation;
  uint8_t senderMac[6];
  uint8_t senderIp[4];
  uint8_t targetMac[6];
  uint8_t targetIp[4];
} __attribute__((packed));

// Broadcasts up to two requests through one interface and waits until a station shows that it
// holds destination. Both addresses come in host order. The mac output is written only when an
// answer is accepted.
uint32_t Probe(uint32_t ifIndex, const uint8_t ownMac[6], uint32_t source, uint32_t destination,
               uint8_t* mac, uint32_t& macLength) {
  Fd fd(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
  if (!fd.valid()) {
    // Packet sockets need a privilege (CAP_NET_RAW), so a refusal here is reported as missing
    // rights and not as an unreachable address.
    if (errno == EPERM || errno == EACCES) return ArpAccessDenied;
    return OutOfResources(errno) ? ArpNoResources : ArpGenFailure;
  }
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_ARP);
  // Binding to the index and to the ARP protocol limits reception to ARP frames of this adapter;
  // an answer seen on another network would prove nothing.
  link.sll_ifindex = static_cast<int>(ifIndex);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&link), sizeof(link)) != 0)
    return OutOfResources(errno) ? ArpNoResources : ArpGenFailure;

  ArpPacket request{};
  request.hardwareType = htons(ARPHRD_ETHER);
  request.protocolType = htons(ETH_P_IP);
  request.hardwareLength = 6;
  request.protocolLength = 4;
  request.operation = htons(ARPOP_REQUEST);
  std::memcpy(request.senderMac, ownMac, 6);
  uint32_t sourceWire = htonl(source), destinationWire = htonl(destination);
  std::memcpy(request.senderIp, &sourceWire, 4);
  std::memcpy(request.targetIp, &destinationWire, 4);

  // With SOCK_DGRAM the kernel builds the Ethernet header itself and takes the destination from
  // this address, here all ones for broadcast.
  sockaddr_ll broadcast = link;
  broadcast.sll_halen = 6;
  std::memset(broadcast.sll_addr, 0xFF, 6);

  using Clock = std::chrono::steady_clock;
  // Read once, so a change made meanwhile applies to the next probe and cannot move this one's
  // deadline.
  const auto timeout = std::chrono::milliseconds(arpTimeoutMs.load());
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  auto nextSend = start;
  int sent = 0;
  for (;;) {
    auto now = Clock::now();
    // Sending comes before the deadline check, so that at least one request is attempted even with
    // the shortest timeout.
    if (sent < 2 && now >= nextSend) {
      if (sendto(fd.get(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&broadcast),
                 sizeof(broadcast)) != static_cast<ssize_t>(sizeof(request)))
        return OutOfResources(errno) ? ArpNoResources : ArpGenFailure;
      ++sent;
      // The second request goes out at half time: with 600 ms, requests leave at about 0 and 300
      // ms and the wait ends at 600.
      nextSend = start + timeout / 2;
    }
    if (now >= deadline) return ArpBadNetName;
    auto until = sent < 2 ? std::min(deadline, nextSend) : deadline;
    // The cast drops fractions, so 299.6 ms becomes 299; the added millisecond lets poll sleep
    // past the moment instead of waking just before it and spinning.
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
    pollfd entry{fd.get(), POLLIN, 0};
    int ready = poll(&entry, 1, wait);
    if (ready < 0 && errno != EINTR) return OutOfResources(errno) ? ArpNoResources : ArpGenFailure;
    // A timeout or an interrupting signal goes back to the top, where the clock decides between
    // sending again, giving up and waiting on.
    if (ready <= 0) continue;
    ArpPacket answer{};
    // MSG_DONTWAIT keeps the deadline in force should the packet reported by poll be gone by now.
    // Frames padded beyond 28 bytes are cut to the structure, which loses nothing that is needed.
    ssize_t got = recv(fd.get(), &answer, sizeof(answer), MSG_DONTWAIT);
    if (got < static_cast<ssize_t>(sizeof(answer))) continue;
    if (answer.hardwareType != htons(ARPHRD_ETHER) || answer.protocolType != htons(ETH_P_IP) ||
        answer.hardwareLength != 6 || answer.protocolLength != 4)
      continue;
    // A reply for the address, or a station that asks from it, holds it.
    if (std::memcmp(answer.senderIp, &destinationWire, 4) != 0) continue;
    // A packet carrying this adapter's own hardware address is no sign of another station.
    if (std::memcmp(answer.senderMac, ownMac, 6) == 0) continue;
    // The caller may pass no buffer or one that is too small; the answer still counts, only the
    // address is not delivered.
    if (mac && macLength >= 6) {
      std::memcpy(mac, answer.senderMac, 6);
      macLength = 6;
    }
    return ArpAnswered;
  }
}

}  // namespace

namespace {

// errno after a failed query: the system's reason, or EIO when none is known.
bool Failed() {
  if (errno == 0) errno = EIO;
  return false;
}

}  // namespace

// An error of 0 is worded as EIO, since the text for 0 would read like a success.
QueryError::QueryError(const std::string& what, int error)
    : std::runtime_error(what + " failed: " + std::strerror(error ? error : EIO)) {}

bool QueryAdapters(std::vector<AdapterInfo>& adapters) {
  adapters.clear();
  // Cleared first, so that an old error left by unrelated code is not reported as the reason when
  // this query fails without setting one.
  errno = 0;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    // The replacement runs while hookLock is held, so it must not call the queries or setters that
    // take this lock: the mutex is not recursive.
    if (adapterHook) return adapterHook(adapters) || Failed();
  }
  if (KernelAdapters(adapters)) return true;
  adapters.clear();
  return Failed();
}

bool QueryAddressTable(std::vector<AddressRow>& rows) {
  rows.clear();
  errno = 0;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    if (addressHook) return addressHook(rows) || Failed();
  }
  if (KernelAddresses(rows)) return true;
  // Rows gathered before a dump broke off are dropped, so that a partial table cannot be taken for
  // the full one.
  rows.clear();
  return Failed();
}

void SetAdapterQuery(std::function<bool(std::vector<AdapterInfo>&)> query) {
  std::lock_guard<std::mutex> guard(hookLock);
  adapterHook = std::move(query);
}

void SetAddressQuery(std::function<bool(std::vector<AddressRow>&)> query) {
  std::lock_guard<std::mutex> guard(hookLock);
  addressHook = std::move(query);
}

void SetArpTimeout(uint32_t milliseconds) { arpTimeoutMs = milliseconds ? milliseconds : 1; }
uint32_t GetArpTimeout() { return arpTimeoutMs.load(); }

// Works in three steps: a destination that belongs to this host is answered from the tables
// without sending, otherwise a sending address is chosen, and then Probe asks on the network.
// Unlike the other queries it reports through its return code alone.
uint32_t SendArp(uint32_t destination, uint32_t source, uint8_t* mac, uint32_t& macLength) {
  if (destination == 0 || destination == 0xFFFFFFFFu) return ArpInvalidParameter;
  std::vector<AddressRow> rows;
  std::vector<Link> links;
  // Tables that could not be read tell nothing about the address: that is
  // no "nobody can reach it".
  if (!KernelAddresses(rows) || !QueryLinks(links)) return ArpNoResources;
  // The returned pointer refers into links, which must stay unchanged while it is in use.
  auto findLink = [&](uint32_t index) -> const Link* {
    for (const Link& link : links)
      if (link.index == index) return &link;
    return nullptr;
  };

  // An address of this host is in use.
  for (const AddressRow& row : rows) {
    if (row.ip == destination) {
      const Link* link = findLink(row.index);
      // The address may sit on an interface missing from the link table, since the two are read
      // one after the other; it still counts as in use, without a hardware address.
      if (mac && macLength >= 6 && link) {
        std::memcpy(mac, link->mac, 6);
        macLength = 6;
      }
      return ArpAnswered;
    }
  }

  const AddressRow* chosen = nullptr;
  if (source != 0) {
    for (const AddressRow& row : rows)
      if (row.ip == source) {
        chosen = &row;
        break;
      }
    // A given source must be an address of this host, because its interface decides where the
    // request is sent.
    if (!chosen) return ArpInvalidParameter;
  } else {
    for (const AddressRow& row : rows) {
      if (row.mask == 0 || (row.ip & row.mask) != (destination & row.mask)) continue;
      if (!chosen || row.mask > chosen->mask) chosen = &row;
    }
    if (!chosen) return ArpBadNetName;
  }
  const Link* link = findLink(chosen->index);
  // Probe builds Ethernet ARP packets with a six-byte sender address, so loopback, tunnels and
  // links without such an address end here.
  if (!link || link->type != ARPHRD_ETHER || !link->hasMac) return ArpGenFailure;
  return Probe(link->index, link->mac, chosen->ip, destination, mac, macLength);
}

// ---- neighbour table -------------------------------------------------------

namespace {

// The states are bits, tested in a fixed order so that one name results even if several are set.
// No known bit gives NONE.
const char* StateText(uint16_t state) {
  if (state & NUD_PERMANENT) return "PERMANENT";
  if (state & NUD_NOARP) return "NOARP";
  if (state & NUD_REACHABLE) return "REACHABLE";
  if (state & NUD_STALE) return "STALE";
  if (state & NUD_DELAY) return "DELAY";
  if (state & NUD_PROBE) return "PROBE";
  if (state & NUD_FAILED) return "FAILED";
  if (state & NUD_INCOMPLETE) return "INCOMPLETE";
  return "NONE";
}

}  // namespace

std::vector<std::string> ListNeighbours(uint32_t ifIndex) {
  std::vector<std::string> lines;
  errno = 0;
  bool ok = Dump(RTM_GETNEIGH, AF_INET, [&](nlmsghdr* header) {
    if (header->nlmsg_type != RTM_NEWNEIGH) return;
    auto* info = static_cast<ndmsg*>(NLMSG_DATA(header));
    // The request names only the address family, so the answer covers every interface and the
    // selection by index happens here.
    if (info->ndm_family != AF_INET || static_cast<uint32_t>(info->ndm_ifindex) != ifIndex) return;
    std::string ip, mac;
    int length = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(*info)));
    for (auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(info) +
                                                     NLMSG_ALIGN(sizeof(*info)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
      const auto* data = static_cast<const uint8_t*>(RTA_DATA(attribute));
      size_t size = RTA_PAYLOAD(attribute);
      // Attributes may come in either order, so both texts are gathered first and the line is put
      // together after the loop.
      if (attribute->rta_type == NDA_DST && size == 4) {
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, data, text, sizeof(text));
        ip = text;
      } else if (attribute->rta_type == NDA_LLADDR && size > 0) {
        static const char digits[] = "0123456789abcdef";
        // Two digits per byte, high half first: 0x1a becomes "1a". The length follows the payload,
        // so addresses of other than six bytes are written out in full.
        for (size_t i = 0; i < size; ++i) {
          if (i) mac += ':';
          mac += digits[data[i] >> 4];
          mac += digits[data[i] & 0xF];
        }
      }
    }
    // An entry without an IPv4 address cannot be named in a line and is left out.
    if (ip.empty()) return;
    std::string line = ip;
    if (!mac.empty()) line += " lladdr " + mac;
    line += " ";
    line += StateText(info->ndm_state);
    lines.push_back(line);
  });
  // Lines collected before the failure are discarded by the throw, so the caller never sees a
  // partial list.
  if (!ok) throw QueryError("Reading the neighbour table", errno);
  return lines;
}

namespace {

// Builds one request for both removal and setting. The interface index and the address identify
// the entry; mac may be null and is then left out. The 64 attribute bytes leave ample room for the
// 20 that both attributes take together.
int NeighbourChange(uint16_t type, uint16_t flags, uint32_t ifIndex, uint32_t ip, uint16_t state,
                    const uint8_t* mac) {
  struct {
    nlmsghdr header;
    ndmsg body;
    char attributes[64];
  } message{};
  message.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
  message.header.nlmsg_type = type;
  message.header.nlmsg_flags = flags;
  message.body.ndm_family = AF_INET;
  message.body.ndm_ifindex = static_cast<int>(ifIndex);
  message.body.ndm_state = state;
  uint32_t wire = htonl(ip);
  AddAttribute(&message.header, sizeof(message), NDA_DST, &wire, 4);
  if (mac) AddAttribute(&message.header, sizeof(message), NDA_LLADDR, mac, 6);
  return Change(&message.header);
}

}  // namespace

// No state or hardware address is sent, as the entry is identified without them. When the kernel
// refuses the removal, its error is returned as a positive errno.
int DeleteNeighbour(uint32_t ifIndex, uint32_t ip) {
  return NeighbourChange(RTM_DELNEIGH, 0, ifIndex, ip, 0, nullptr);
}

// The two flags together make the call work whether or not the entry exists: CREATE allows a new
// one, REPLACE allows overwriting one. NUD_PERMANENT exempts the entry from the kernel's ageing
// and probing.
int SetPermanentNeighbour(uint32_t ifIndex, uint32_t ip, const uint8_t mac[6]) {
  return NeighbourChange(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE, ifIndex, ip, NUD_PERMANENT,
                         mac);
}

}  // namespace OrvkitOs
