// Writers that hold bytes back from the system (buffered files) link here
// while they hold any, so that whatever lets another reader or process see
// files can first hand every held byte to the system.
#ifndef KIV_FOUNDATION_PENDINGWRITES_H
#define KIV_FOUNDATION_PENDINGWRITES_H

class PendingWriter {
 public:
  PendingWriter() = default;
  PendingWriter(PendingWriter const&) = delete;
  PendingWriter& operator=(PendingWriter const&) = delete;

  // Writes what is held; false after a failure it has reported. Either
  // way nothing is held afterwards.
  virtual bool flushPending() = 0;

  // Links the writer, once, when it starts holding bytes.
  void markPending();
  void clearPending();

 protected:
  virtual ~PendingWriter() { clearPending(); }

 private:
  friend void flushPendingWrites();
  PendingWriter* prev = nullptr;
  PendingWriter* next = nullptr;
  bool linked = false;
};

// Flushes every writer that holds bytes; also runs at process exit.
void flushPendingWrites();

#endif
