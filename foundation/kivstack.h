// A bounded stack of plain items, the stack type of the interpreter, the
// session and the compiler.
#ifndef KIV_FOUNDATION_KIVSTACK_H
#define KIV_FOUNDATION_KIVSTACK_H

#include <new>

#include "foundation/exceptions.h"

// The stack type of the interpreter and the session. Every push is
// bounds-checked: a full stack throws EStackOverflow, so that a runaway
// script ends with "stack overflow" instead of writing past the array. A pop
// from an empty stack is a broken code sequence and throws EAssert.
template <class T>
struct KivStack {
  T* items;
  int mark;      // local-variable stack: its depth when the running function was entered
  int count;
  int base;      // local-variable stack: first slot of the running function's frame
  int capacity;

  explicit KivStack(int n) : items(new T[n]()), mark(0), count(0), base(0), capacity(n) {}
  ~KivStack() { delete[] items; }
  KivStack(KivStack const&) = delete;
  KivStack& operator=(KivStack const&) = delete;

  void push(T item) {
    if (count >= capacity) throw EStackOverflow();
    items[count++] = item;
  }
  T pop() {
    if (count <= 0) throw EAssert();
    return items[--count];
  }
  T& top() {
    if (count <= 0) throw EAssert();
    return items[count - 1];
  }
  bool full() const { return count >= capacity; }
  // Room for capacity + capacity/2 items; EOutOfMemory when that fails.
  void grow();
};

template <class T>
void KivStack<T>::grow() {
  int n = capacity + capacity / 2 + 1;
  T* more = new (std::nothrow) T[n]();
  if (!more) throw EOutOfMemory();
  for (int i = 0; i < count; ++i) more[i] = items[i];
  delete[] items;
  items = more;
  capacity = n;
}

#endif
