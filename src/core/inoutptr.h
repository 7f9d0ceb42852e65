#pragma once

// For a call that takes the owned pointer by address and may replace it
// (av_dict_set(InOut(options), ...), avfilter_graph_parse_ptr): the owner
// lends it for the call and takes back whatever the call left there.
// It holds the result only once the whole expression is done: test the
// owner in the next statement, never in the call's own condition
// (`if (Get(InOut(p)) == 0 && p)` sees p empty).
template <class Owner>
class InOutPtr {
 public:
  explicit InOutPtr(Owner& owner) : owner_(owner), raw_(owner.release()) {}
  ~InOutPtr() { owner_.reset(raw_); }
  InOutPtr(const InOutPtr&) = delete;
  InOutPtr& operator=(const InOutPtr&) = delete;
  operator typename Owner::pointer*() { return &raw_; }

 private:
  Owner& owner_;
  typename Owner::pointer raw_;
};
template <class Owner>
InOutPtr<Owner> InOut(Owner& owner) { return InOutPtr<Owner>(owner); }
