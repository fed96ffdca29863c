#!/usr/bin/env perl
# Builds a tree shaped like a user's home folder, for bench/scan.sh:
#
#   bench/home-tree.pl ROOT [SCALE]
#
# About 290,000 entries in 60,000 folders at SCALE 1: most folders hold 0 to 8 entries;
# nests of tiny folders 14 deep, as package managers make them; git object stores of
# 256 small folders; a few folders of thousands (photos, a thumbnail cache, a mail
# store); source trees in between. Folder sizes are heavy-tailed. File sizes spread
# from 0 bytes to tens of MB, set by truncate (sparse: no disk space). The same SCALE
# always gives the same tree.
use strict;
use warnings;

my ($root, $scale) = @ARGV;
die "usage: home-tree.pl ROOT [SCALE]\n" unless defined $root;
$scale //= 1;
srand(20261222);

my $entries = 0;
my @lower = ("a" .. "z");
my @chars = ("a" .. "z", "0" .. "9", "_", "-");
sub word {
  my ($min, $max) = @_;
  my $s = $lower[int(rand(@lower))];
  $s .= $chars[int(rand(@chars))] for 2 .. $min + int(rand($max - $min + 1));
  return $s;
}
sub size_of { return int(exp(rand(17))) - 1 }    # 0 .. ~24 MB, log-uniform
sub folder {
  my ($path) = @_;
  mkdir $path or die "$path: $!";
  ++$entries;
  return $path;
}
sub file {
  my ($path, $size) = @_;
  open(my $fh, ">", $path) or die "$path: $!";
  truncate($fh, $size // size_of()) or die "$path: $!";
  close $fh;
  ++$entries;
}
sub files {
  my ($dir, $n, @ext) = @_;
  @ext = ("") unless @ext;
  my %seen;
  for (1 .. $n) {
    my $name;
    do { $name = word(3, 14) . $ext[int(rand(@ext))] } while $seen{$name}++;
    file("$dir/$name");
  }
}
# Heavy-tailed count: mostly 0..8, now and then dozens or hundreds.
sub small_count {
  my $r = rand();
  return int(rand(3)) if $r < 0.35;
  return 3 + int(rand(6)) if $r < 0.85;
  return 9 + int(rand(40)) if $r < 0.98;
  return 50 + int(rand(400));
}

# Mostly 0 to 3, a few more.
sub tiny_count {
  my $r = rand();
  return int(rand(4)) if $r < 0.9;
  return 4 + int(rand(20));
}

# A package and its dependencies, nested as package managers lay them out.
sub npm_package {
  my ($dir, $depth) = @_;
  folder($dir);
  file("$dir/package.json", 200 + int(rand(3000)));
  file("$dir/README.md", int(rand(20000))) if rand() < 0.7;
  file("$dir/LICENSE", 1070) if rand() < 0.6;
  files($dir, int(rand(4)), ".js", ".d.ts", ".map");
  for my $sub (qw(lib dist src types esm cjs)) {
    next unless rand() < 0.45;
    folder("$dir/$sub");
    files("$dir/$sub", tiny_count(), ".js", ".ts", ".json");
    for my $inner (1 .. int(rand(4))) {
      my $d = folder("$dir/$sub/" . word(3, 9));
      files($d, tiny_count(), ".js", ".d.ts");
      folder("$d/" . word(3, 9)) if rand() < 0.3;
    }
  }
  return if $depth >= 13 || rand() > 0.55 - $depth * 0.02;
  folder("$dir/node_modules");
  npm_package("$dir/node_modules/" . word(3, 12), $depth + 1) for 1 .. 1 + int(rand(3));
}

sub git_store {
  my ($dir, $objects) = @_;
  folder($dir);
  file("$dir/$_", 100 + int(rand(400))) for qw(HEAD config description index);
  folder("$dir/refs");
  folder("$dir/refs/heads");
  files("$dir/refs/heads", 1 + int(rand(6)));
  folder("$dir/refs/tags");
  folder("$dir/hooks");
  files("$dir/hooks", 13, ".sample");
  folder("$dir/objects");
  for my $k (0 .. 255) {
    my $o = folder(sprintf("%s/objects/%02x", $dir, $k));
    for (1 .. int(rand(2 * $objects / 256 + 1))) {
      my $name = join("", map { sprintf("%x", int(rand(16))) } 1 .. 38);
      file("$o/$name", int(exp(rand(12))));
    }
  }
  folder("$dir/objects/pack");
  files("$dir/objects/pack", 2 * int(rand(3)), ".pack", ".idx");
}

sub source_tree {
  my ($dir, $depth) = @_;
  folder($dir);
  files($dir, small_count(), ".c", ".h", ".py", ".rs", ".md", "");
  return if $depth >= 7;
  my $subs = rand() < 0.4 ? 0 : int(rand(5));
  source_tree("$dir/" . word(2, 10), $depth + 1) for 1 .. $subs;
}

sub project {
  my ($dir) = @_;
  source_tree($dir, 0);
  git_store("$dir/.git", 200 + int(rand(1500))) if rand() < 0.7;
  if (rand() < 0.5) {
    folder("$dir/node_modules");
    npm_package("$dir/node_modules/" . word(3, 12), 1) for 1 .. 20 + int(rand(60));
  }
}

folder($root) unless -d $root;
--$entries;    # the root is no entry of its own
for my $k (1 .. int(30 * $scale)) { project("$root/src-" . word(3, 10) . "-$k") }

folder("$root/Pictures");
for my $year (2015 .. 2015 + int(8 * $scale)) {
  folder("$root/Pictures/$year");
  files("$root/Pictures/$year", 200 + int(rand(2500)), ".jpg", ".png", ".heic");
}
folder("$root/.cache");
folder("$root/.cache/thumbnails");
folder("$root/.cache/thumbnails/normal");
files("$root/.cache/thumbnails/normal", int(6000 * $scale), ".png");
for my $k (1 .. int(30 * $scale)) {
  my $c = folder("$root/.cache/" . word(4, 12));
  for (1 .. small_count()) {
    my $d = folder("$c/" . join("", map { sprintf("%x", int(rand(16))) } 1 .. 16));
    files($d, int(rand(4)));
  }
}
folder("$root/.local");
folder("$root/.local/share");
folder("$root/.local/share/mail");
folder("$root/.local/share/mail/$_") for qw(cur new tmp);
files("$root/.local/share/mail/cur", int(4000 * $scale), "");
for my $k (1 .. int(40 * $scale)) { source_tree("$root/.local/share/" . word(3, 12), 2) }
folder("$root/.config");
for my $k (1 .. int(60 * $scale)) {
  my $c = folder("$root/.config/" . word(3, 12));
  files($c, small_count(), ".conf", ".json", ".ini", "");
}
folder("$root/Documents");
source_tree("$root/Documents/" . word(4, 10), 3) for 1 .. int(30 * $scale);
files("$root", 12, "");
print "$entries\n";
