#pragma once
// A build must never write over what it reads: an output file that is also one of its pictures
// or list files would be destroyed by the build itself.

#include <atomic>
#include <string>

class BuildHost;

// True when the two paths name the same file: the same device and inode when both exist,
// otherwise the same absolute path once ".", ".." and symbolic links are resolved.
bool SameFile(const std::string& a, const std::string& b);

// The first picture the host's lines read that is the same file as `output`: picture lines and
// the pictures of ">transition" and ">kbe" lines, completed with the ">path" folder in force
// there, up to a ">stop" line. Empty when there is none, or when `stop` (when given) was set:
// a long list takes seconds to look through, and a stop must not wait for its end.
std::string FindOutputAmongPictures(const std::string& output, BuildHost& host,
                                    const std::atomic<bool>* stop = nullptr);
