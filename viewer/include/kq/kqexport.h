// KQ_EXPORT marks what a viewer library offers beyond itself: the routines of its export
// table and the few helpers that other libraries, tools and tests call directly. Every
// library is built with hidden visibility, so nothing else appears among its dynamic
// symbols. Put it in front of the declaration in the library's public header.
#pragma once

#define KQ_EXPORT __attribute__((visibility("default")))
