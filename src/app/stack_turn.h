// The App's stack operations take turns: a StackTurn waits until no other
// operation holds the turn and keeps it until destroyed. Internal
// operations take a `const StackTurn&` to show that their caller holds it,
// so an operation that calls another never waits for itself.
#pragma once

namespace app {

class App;

class StackTurn {
 public:
  explicit StackTurn(App& app);
  ~StackTurn();
  StackTurn(const StackTurn&) = delete;
  StackTurn& operator=(const StackTurn&) = delete;

 private:
  App& app_;
};

}  // namespace app
