#pragma once

// Trees that fight back, made in a fresh temporary folder, for every test that walks them
// (the scan, the export read back, both searches): odd names, links and specials, holes
// past 4 GiB, wide and bushy and deep folders, hard links; and failures injected by name
// through the search's fault hook.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "FileSearch.h"
#include "TempFolder.h"

namespace hostile {

using TBuild = std::function<void(const TTempFolder&)>;

inline void ThreeLevels(const TTempFolder& t) {
  for (const char* d : {"a", "a/b", "a/b/c", "a/empty", "d", "d/e"}) t.Dir(d);
  const std::pair<const char*, off_t> files[] = {
      {"top1", 10},   {"top2", 0},    {"a/f", 4097}, {"a/b/g", 1},    {"a/b/h", 8192},
      {"a/b/c/i", 1}, {"a/b/c/j", 3}, {"d/k", 4095}, {"d/e/l", 4096}, {"d/e/m", 12}};
  for (const auto& [path, size] : files) t.File(path, size);
}

inline void EmptyFolders(const TTempFolder& t) {
  for (const char* d : {"empty", "x", "x/y", "x/y/z", "w"}) t.Dir(d);
}

// Links loop or dangle and are never followed; FIFOs and sockets are never opened.
inline void LinksAndSpecials(const TTempFolder& t) {
  t.Dir("sub");
  t.File("sub/file", 1000);
  t.Link(".", "self");
  t.Link("..", "sub/up");
  t.Link("ping", "pong");
  t.Link("pong", "ping");
  t.Link("/does/not/exist", "dangling");
  t.Link(t.Path(), "absolute-top");
  t.Link("sub", "link-to-sub");
  t.Fifo("fifo");
  t.Fifo("sub/fifo");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = t.Path() + "socket";
  if (sock >= 0 && path.size() < sizeof address.sun_path) {
    path.copy(address.sun_path, path.size());
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (sock >= 0) close(sock);
}

inline void OddNames(const TTempFolder& t) {
  const std::string names[] = {"new\nline",           "\xff",    "-rf",        "--",
                               std::string(255, 'n'), " blank ", "back\\slash"};
  off_t size = 1;
  for (const std::string& name : names) t.File(name, size++);
  t.Dir("-dir\n");
  t.File("-dir\n/\xfe", 7);
  t.Dir(std::string(255, 'd'));
  t.File(std::string(255, 'd') + "/" + std::string(255, 'f'), 9);
}

inline void SparseHuge(const TTempFolder& t) {
  constexpr off_t kGiB = off_t{1} << 30;
  t.Sparse("three", 3 * kGiB);
  t.Dir("sub");
  t.Sparse("sub/five", 5 * kGiB);
  t.Sparse("sub/odd", 2 * kGiB + 1);
}

// One folder far larger than a batch, with many sub-folders among its files.
inline void Wide(const TTempFolder& t) {
  for (int i = 0; i < 3000; ++i) t.File("file-" + std::to_string(i), i);
  for (int i = 0; i < 150; ++i) {
    const std::string d = "dir-" + std::to_string(i);
    t.Dir(d);
    for (int j = 0; j < 4; ++j) t.File(d + "/f" + std::to_string(j), j * 100 + i);
    if (i % 3 == 0) t.Dir(d + "/inner");
  }
}

// Many small folders, three levels.
inline void Bushy(const TTempFolder& t) {
  for (int a = 0; a < 8; ++a) {
    const std::string da = "a" + std::to_string(a);
    t.Dir(da);
    t.File(da + "/f", a);
    for (int b = 0; b < 8; ++b) {
      const std::string db = da + "/b" + std::to_string(b);
      t.Dir(db);
      for (int c = 0; c < 6; ++c) {
        const std::string dc = db + "/c" + std::to_string(c);
        t.Dir(dc);
        for (int f = 0; f < 5; ++f)
          t.File(dc + "/f" + std::to_string(f), a * 1000 + b * 100 + c * 10 + f);
      }
    }
  }
}

// Deeper than the levels read ahead, and every level has later siblings: each folder on
// the way down keeps children for later.
inline void Comb(const TTempFolder& t, int depth) {
  t.Chain("d", depth, [](int level, int fd) {
    for (const char* name : {"s1", "s2"}) {
      mkdirat(fd, name, 0755);
      const int file = openat(fd, (std::string(name) + "/f").c_str(), O_WRONLY | O_CREAT, 0644);
      if (file >= 0) {
        if (ftruncate(file, level) != 0) ADD_FAILURE() << "ftruncate";
        close(file);
      }
    }
    const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    if (file >= 0) {
      if (ftruncate(file, 2 * level) != 0) ADD_FAILURE() << "ftruncate";
      close(file);
    }
  });
}

// Failures injected by name, the same for both searches: a folder that does not open,
// entries whose stat fails (a file, a folder) or finds them gone, a folder whose listing
// fails. The hook is called from the workers too, so it only reads its arguments.
inline int InjectedFault(TFileOp op, std::string_view name) {
  if (op == TFileOp::Open && name == "locked") return EACCES;
  if (op == TFileOp::Stat && (name == "no-stat" || name == "no-stat-dir")) return EACCES;
  if (op == TFileOp::Stat && name == "vanished") return ENOENT;
  if (op == TFileOp::Read && name == "bad-read") return EIO;
  return 0;
}

// Folders whose names outgrow any short-string buffer, nested, beside files of the same
// length: a name handed on must survive the texts built from it.
inline void LongFolderNames(const TTempFolder& t) {
  const std::string a(40, 'a'), b(120, 'b'), c(255, 'c');
  t.Dir(a);
  t.Dir(a + "/" + b);
  t.Dir(a + "/" + b + "/" + c);
  t.File(a + "/" + b + "/" + c + "/" + c, 3);
  t.File(a + "/" + a, 5);
  t.Dir(c);
  t.File(c + "/" + b, 7);
}

// A file of three names in three folders, and one of two names in one: each counts once,
// at its first name in the scan's order.
inline void HardLinks(const TTempFolder& t) {
  t.Dir("x");
  t.Dir("y");
  t.File("x/data", 10000);
  t.File("pair", 300);
  for (const char* name : {"y/data", "data"})
    if (linkat(t.Fd(), "x/data", t.Fd(), name, 0) != 0) ADD_FAILURE() << "link " << name;
  if (linkat(t.Fd(), "pair", t.Fd(), "pair2", 0) != 0) ADD_FAILURE() << "link pair2";
}

// Files of several names spread over a wide folder and the folders beside it, so that
// the parts a walk hands over meet a later name before the first (in the scan's order).
inline void LinksAcrossParts(const TTempFolder& t) {
  for (int i = 0; i < 6; ++i) t.File("first-" + std::to_string(i), 1000 * (i + 1));
  t.Dir("wide");
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "wide/n-" + std::to_string(i);
    if (i % 37 == 0) {
      if (linkat(t.Fd(), ("first-" + std::to_string(i % 6)).c_str(), t.Fd(), name.c_str(), 0) != 0)
        ADD_FAILURE() << "link " << name;
    } else {
      t.File(name, i);
    }
  }
  for (int d = 0; d < 40; ++d) {
    const std::string folder = "wide/d-" + std::to_string(d);
    t.Dir(folder);
    t.File(folder + "/own", d);
    const std::string name = folder + "/again";
    if (linkat(t.Fd(), ("first-" + std::to_string(d % 6)).c_str(), t.Fd(), name.c_str(), 0) != 0)
      ADD_FAILURE() << "link " << name;
  }
}

// The tree that InjectedFault fails in: a folder that does not open, entries whose stat
// fails or finds them gone, listings that break off, at the top and deeper.
inline void FaultyTree(const TTempFolder& t) {
  ThreeLevels(t);
  for (const char* d : {"locked", "no-stat-dir", "bad-read", "a/locked", "d/bad-read"}) {
    t.Dir(d);
    t.File(std::string(d) + "/inside", 77);
  }
  t.Dir("no-stat-dir/deeper");
  for (const char* f : {"no-stat", "vanished", "a/vanished", "d/e/no-stat"}) t.File(f, 5);
}

// Entries removed for real between the listing and their stat or opening: the fault hook
// of VanishingFault changes the tree as the walk reaches them.
inline void VanishingTree(const TTempFolder& t) {
  t.File("stays", 10);
  t.File("unlinked", 30);
  t.Dir("gone-folder");
  t.File("gone-folder/x", 40);
  t.Dir("kept");
  t.File("kept/y", 50);
}
// Each entry goes once; safe to call from several threads at once (unlinking twice fails
// harmlessly).
inline std::function<int(TFileOp, std::string_view)> VanishingFault(const TTempFolder& t) {
  const int top = t.Fd();
  return [top](TFileOp op, std::string_view name) {
    if (op == TFileOp::Stat && name == "unlinked") unlinkat(top, "unlinked", 0);
    if (op == TFileOp::Open && name == "gone-folder") {
      unlinkat(top, "gone-folder/x", 0);
      unlinkat(top, "gone-folder", AT_REMOVEDIR);
    }
    return 0;
  };
}

// Folders and files without permission (for whoever is not root; as root, InjectedFault
// stands in for them).
inline void NoPermission(const TTempFolder& t) {
  t.Dir("ok");
  t.File("ok/f", 100);
  t.Dir("locked");
  t.File("locked/g", 200);
  t.Dir("listable");  // entries can be listed, but not looked at nor entered
  t.File("listable/h", 300);
  t.Dir("listable/inner");
  t.File("listable/inner/i", 400);
  fchmodat(t.Fd(), "locked", 0, 0);
  fchmodat(t.Fd(), "listable", 0444, 0);
}

}  // namespace hostile
