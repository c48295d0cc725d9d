#pragma once

#include <future>
#include <string>
#include <utility>

namespace broadcast_tests {

// A network namespace of this process's own, named after it
// ("fluvio-path-<pid>-<n>-<role>") and removed when the object goes. One
// left behind by a run that was killed (its process is gone) is removed,
// with whatever still runs in it, when the next one is made. Making one needs
// root: without it the constructor throws with what the system said.
class NetworkNamespace {
 public:
  explicit NetworkNamespace(const std::string& role);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const noexcept { return name_; }

  // Runs `body` on a thread of its own inside the namespace and returns what
  // it returns (or throws what it throws). Sockets and devices it opens stay
  // in the namespace wherever they are used later; programs it starts run in it.
  template <class Body>
  auto run(Body&& body) const {
    return std::async(std::launch::async, [this, &body] {
             enter();
             return std::forward<Body>(body)();
           })
        .get();
  }

 private:
  // Moves the calling thread into the namespace.
  void enter() const;

  std::string name_;
};

}  // namespace broadcast_tests
