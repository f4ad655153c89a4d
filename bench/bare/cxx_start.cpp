// The least a C++ program costs to start: it builds one string and prints
// it. The benchmarks link it twice, with the system's shared C++ runtime
// (as qos and tcdump are linked) and with the runtime linked in, and time
// both as whole processes: the difference is what loading libstdc++.so
// adds to every start of a C++ program on the machine at hand.
#include <cstdio>
#include <string>

int main(int argc, char**) {
  std::string s(static_cast<size_t>(argc) + 15, '-');
  std::puts(s.c_str());
  return 0;
}
