#pragma once
// The traffic-control part of the kernel stand-in: decides for each
// rtnetlink message whether it concerns the emulated ptb qdisc or the fw and
// cgroup classifiers under it, answers those as the kernel module and the
// kernel's classifier code do, and merges the emulated objects into the real
// kernel's dumps. Everything else goes to the real kernel unchanged.
//
// On a kernel with fw and cgroup of its own (ClassifierMode::Kernel) only
// ptb is emulated: each emulated root stands on a real htb root of the same
// handle (kBackingKind), which carries the kernel's classifiers; classifier
// requests go to the kernel, dumps and gets show the htb as the ptb.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "direct.h"
#include "state.h"
#include "wire.h"

namespace standin {

// The real kernel, in the network namespace of the request's socket.
class RealKernel {
 public:
  virtual ~RealKernel() = default;
  // Sends one request and returns every reply message that belongs to it, up
  // to and including its NLMSG_ERROR or NLMSG_DONE; nullopt when the kernel
  // could not be asked. Sequence numbers and port ids are the caller's.
  virtual std::optional<std::vector<NlMessage>> Talk(const NlMessage& request) = 0;
  // The name of the interface with this index; nullopt when there is none.
  virtual std::optional<std::string> LinkName(int ifindex) = 0;
};

// What the requesting socket asked of acknowledgements.
struct SocketOptions {
  uint32_t portid = 0;
  bool capAck = false;
  bool extAck = false;
  // The kernel without ptb: qdiscs and classes are the real kernel's, and
  // only fw and cgroup classifiers on a real root are emulated.
  bool noPtb = false;
  // A kernel without fw and cgroup (and ptb): their classifiers are refused
  // as such a kernel refuses them, everything else goes to the real kernel.
  bool noClassifiers = false;
};

struct Outcome {
  bool handled = false;        // false: send the request to the real kernel unchanged
  std::vector<Bytes> replies;  // the reply messages, in order
};

// True for the rtnetlink message types of traffic control.
bool IsTrafficControl(uint16_t type);

// The root qdisc the real kernel reports for an interface.
struct RealRootInfo {
  uint32_t handle = 0;  // 0: the default qdisc, which counts as none
  std::string kind;
};

class Emulator {
 public:
  // classifiers tells who runs fw and cgroup; asked at most once, and only
  // when a request needs to know. Unset: the stand-in emulates them.
  Emulator(NetnsState& state, RealKernel& kernel, SocketOptions socket,
           std::function<ClassifierMode()> classifiers = {})
      : state_(state), kernel_(kernel), socket_(socket), classifiers_(std::move(classifiers)) {}

  // With QOS_STANDIN_FOREIGN_QDISC naming an interface, every qdisc dump also
  // lists a root on it of a kind no codec knows ("xq", with options and
  // statistics), as another program's object would be.
  Outcome Handle(const NlMessage& request);
  // True when Handle changed the state.
  bool Changed() const { return changed_; }

 private:
  struct Request;

  Outcome handle(const NlMessage& request);
  void addForeignQdisc(const NlMessage& request, Outcome& o);
  Outcome newQdisc(const Request& r);
  Outcome delQdisc(const Request& r);
  Outcome getQdisc(const Request& r);
  Outcome tclassChange(const Request& r);
  Outcome getTclass(const Request& r);
  Outcome newTfilter(const Request& r);
  Outcome delTfilter(const Request& r);
  Outcome getTfilter(const Request& r);

  Link* heldLink(int ifindex);
  // The link with emulated classifiers on its real root, taken on when a
  // request adds fw or cgroup there; nullptr when the real root does not fit.
  Link* realRootLink(const Request& r);
  std::optional<uint32_t> realRootHandle(int ifindex, uint32_t seq);
  // A root-changing qdisc request without ptb: to the real kernel, and the
  // emulated classifiers go with the old root when it succeeds.
  Outcome realRootChange(const Request& r);
  bool realClassifiers();
  std::optional<RealRootInfo> realRoot(int ifindex, uint32_t seq);
  bool backedAsHeld(const Link& l, const RealRootInfo& real) const;
  void dropLink(int ifindex);
  Outcome ack(const Request& r, int error, const std::string& message = {});
  Outcome relay(const Request& r, std::vector<NlMessage> replies, bool wantAck);
  std::optional<std::vector<NlMessage>> talk(const NlMessage& m);

  NetnsState& state_;
  RealKernel& kernel_;
  SocketOptions socket_;
  std::function<ClassifierMode()> classifiers_;
  std::optional<bool> real_;
  bool changed_ = false;
};

// The messages the stand-in reports for its objects (also used by tests).
Bytes QdiscMessage(const Link& l, uint16_t flags, uint32_t seq, uint32_t portid);
Bytes ClassMessage(const Link& l, uint16_t minor, uint16_t flags, uint32_t seq, uint32_t portid);

// The class minors a ptb root reports: one class per priority.
inline constexpr uint16_t kPtbClasses = 3;

}  // namespace standin
