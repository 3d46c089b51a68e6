// GMime's objects for the modules that build messages as well as read them: one owning pointer
// for every GObject (messages, parts, multiparts, streams), GMime's one-time set-up, and the one
// way an entity is written out.
//
// GLib's headers stay out of here: a GMime type named below is only declared, and the release is
// a function of this library. Any thread; GMime objects themselves are not shared between threads.
#pragma once

#include <memory>
#include <string>

typedef struct _GMimeObject GMimeObject;  // NOLINT: the C library's own name for the type

namespace velmio::parse {

// Drops one reference of a GObject; null is ignored.
void unref_object(void* object);
// Adds one reference to a GObject; null is ignored.
void ref_object(void* object);

struct ObjectUnref {
  void operator()(void* object) const { unref_object(object); }
};

// Holds one reference of a GObject (GMimeMessage, GMimePart, GMimeStream, ...).
template <class T>
using GPtr = std::unique_ptr<T, ObjectUnref>;

// A reference of its own to an object someone else owns.
template <class T>
GPtr<T> share(T* borrowed) {
  ref_object(borrowed);
  return GPtr<T>(borrowed);
}

// GMime's one-time set-up (its charset name table included); safe from any thread, and to be
// called before any other GMime function.
void init_gmime();

// The entity (its headers and content) written out with every line ending in CR LF, as it goes
// into a message: writing the same object twice gives the same bytes (boundaries and encodings
// are fixed at the first write). Empty when GMime refuses to write it.
std::string written(GMimeObject* entity);

}  // namespace velmio::parse
