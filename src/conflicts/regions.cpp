/*
 * Merges two edited versions of a text against their common ancestor into an ordered list of
 * regions. regions() diffs the ancestor against each side with libgit2, sweeps both change lists
 * together to group changes that overlap or touch, and rebuilds each side's version of a group
 * with applied(). Groups where both sides differ are diffed once more, side against side, to split
 * off shared lines, and join_conflicts() then merges conflicts that lie close together. Positions
 * are zero-based, half-open line ranges.
 */
#include "conflicts/regions.hpp"

#include <git2.h>

#include <algorithm>

#include "git/core/handle.hpp"
#include "git/core/git_error.hpp"

namespace conflicts {

std::string_view name_of(RegionKind k) {
  switch (k) {
    case RegionKind::same: return "same";
    case RegionKind::ours: return "ours";
    case RegionKind::theirs: return "theirs";
    case RegionKind::both: return "both";
    case RegionKind::conflict: return "conflict";
  }
  return "same";
}

// A same region has its lines only in base and leaves ours and theirs empty, so a reader must take
// the text from base for that kind.
json::Json to_json(const Region& r) {
  json::Json j = json::Json::object();
  j["kind"] = name_of(r.kind);
  j["base"] = r.base;
  j["ours"] = r.ours;
  j["theirs"] = r.theirs;
  return j;
}

// Text after the last line feed counts as a line, but a final line feed adds no empty one:
// "a\r\nb" and "a\nb\n" both give a and b, and empty text gives no lines. The result does not tell
// whether the text ended in a line feed.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

namespace {

// Lines [from, to) of `lines`, clamped so that a range past the end cannot read out of bounds.
std::vector<std::string> slice(const std::vector<std::string>& lines, size_t from, size_t to) {
  to = std::min(to, lines.size());
  from = std::min(from, to);
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to)};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// changed marks pieces that hold a side's edit or a conflict. Unchanged ancestor lines and the
// agreeing runs inside a refined conflict have it false, and only those may form a gap between two
// conflicts.
struct Piece {
  Region r;
  bool changed = false;
};

}  // namespace

std::expected<std::vector<Change>, std::string> changes(std::string_view old_text, std::string_view new_text) {
  git::git_init();
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  // Without this flag libgit2 may take a side for binary, and a binary patch has no hunks, so the
  // texts would seem equal.
  opts.flags = GIT_DIFF_FORCE_TEXT;
  opts.context_lines = 0;
  opts.interhunk_lines = 0;
  git_patch* raw = nullptr;
  if (int rc = git_patch_from_buffers(&raw, old_text.data(), old_text.size(), nullptr, new_text.data(), new_text.size(),
                                      nullptr, &opts);
      rc < 0)
    return std::unexpected(git::git_error(rc));
  git::Patch patch(raw);
  std::vector<std::string> new_lines = lines_of(new_text);
  std::vector<Change> out;
  const size_t hunks = patch ? git_patch_num_hunks(patch.get()) : 0;
  for (size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    if (int rc = git_patch_get_hunk(&hunk, nullptr, patch.get(), h); rc < 0) return std::unexpected(git::git_error(rc));
    const auto old_start = static_cast<size_t>(hunk->old_start);
    const auto old_lines = static_cast<size_t>(hunk->old_lines);
    const auto new_start = static_cast<size_t>(hunk->new_start);
    const auto new_count = static_cast<size_t>(hunk->new_lines);
    Change c;
    c.start = old_lines > 0 ? old_start - 1 : old_start;
    c.end = c.start + old_lines;
    const size_t from = new_count > 0 ? new_start - 1 : new_start;
    c.lines = slice(new_lines, from, from + new_count);
    out.push_back(std::move(c));
  }
  return out;
}

// The group must be sorted by start and lie within the range. With base a b c d, range 0 to 4 and
// one change of [1, 2) to X, the result is a X c d.
std::vector<std::string> applied(const std::vector<std::string>& base, size_t from, size_t to,
                                 const std::vector<Change>& group) {
  std::vector<std::string> out;
  size_t at = from;
  for (const auto& c : group) {
    if (c.start > at) append(out, slice(base, at, c.start));
    append(out, c.lines);
    at = std::max(at, c.end);
  }
  if (at < to) append(out, slice(base, at, to));
  return out;
}

namespace {

// The agreeing lines [from, to) of a refined conflict, or nothing for an empty run.
void refined(std::vector<Piece>& pieces, const std::vector<std::string>& ot, size_t from, size_t to) {
  if (from >= to) return;
  auto lines = slice(ot, from, to);
  // base stays empty because the group's first conflict carries all of the group's ancestor lines.
  pieces.push_back({Region{RegionKind::both, {}, lines, lines}, false});
}

size_t line_count(const Piece& p) { return p.r.kind == RegionKind::same ? p.r.base.size() : p.r.ours.size(); }

// Conflicts that only a few agreeing lines keep apart become one.
std::vector<Region> join_conflicts(std::vector<Piece> pieces) {
  std::vector<Region> out;
  size_t i = 0;
  const size_t n = pieces.size();
  while (i < n) {
    if (pieces[i].r.kind != RegionKind::conflict) {
      out.push_back(std::move(pieces[i].r));
      ++i;
      continue;
    }
    Region cur = std::move(pieces[i].r);
    ++i;
    std::vector<Piece*> gap;
    size_t gap_lines = 0;
    auto flush = [&] {
      out.push_back(std::move(cur));
      for (Piece* g : gap) out.push_back(std::move(g->r));
      gap.clear();
      gap_lines = 0;
    };
    for (;;) {
      if (i == n) {
        flush();
        break;
      }
      Piece& q = pieces[i];
      if (q.r.kind == RegionKind::conflict) {
        // Up to three lines in between are taken into the conflict. A same run adds its lines to
        // all three sides, an agreeing run only to ours and theirs, since its ancestor lines
        // already sit in a conflict's base.
        if (gap_lines < 4) {
          for (Piece* g : gap) {
            const bool same = g->r.kind == RegionKind::same;
            if (same) append(cur.base, g->r.base);
            append(cur.ours, same ? g->r.base : g->r.ours);
            append(cur.theirs, same ? g->r.base : g->r.theirs);
          }
          append(cur.base, q.r.base);
          append(cur.ours, q.r.ours);
          append(cur.theirs, q.r.theirs);
          gap.clear();
          gap_lines = 0;
        } else {
          flush();
          cur = std::move(q.r);
        }
        ++i;
        continue;
      }
      if (q.changed) {
        flush();  // q itself is taken up by the outer loop as an ordinary piece
        break;
      }
      gap.push_back(&q);
      gap_lines += line_count(q);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<Region>, std::string> regions(std::string_view base, std::string_view ours,
                                                        std::string_view theirs) {
  const std::vector<std::string> b = lines_of(base);
  auto o = changes(base, ours);
  if (!o) return std::unexpected(o.error());
  auto t = changes(base, theirs);
  if (!t) return std::unexpected(t.error());
  const std::vector<Change>& oc = *o;
  const std::vector<Change>& tc = *t;

  std::vector<Piece> pieces;
  size_t p = 0, oi = 0, ti = 0;
  while (oi < oc.size() || ti < tc.size()) {
    const size_t o_from = oi, t_from = ti;
    size_t gs = 0, ge = 0;
    if (oi < oc.size() && (ti >= tc.size() || oc[oi].start <= tc[ti].start)) {
      gs = oc[oi].start;
      ge = oc[oi].end;
      ++oi;
    } else {
      gs = tc[ti].start;
      ge = tc[ti].end;
      ++ti;
    }
    // Extending ge for one side can bring in a change of the other, so this repeats until neither
    // has one starting at or before ge. Ours [2, 4) and theirs [4, 6) touch and form one group [2,
    // 6).
    for (;;) {
      while (oi < oc.size() && oc[oi].start <= ge) ge = std::max(ge, oc[oi++].end);
      if (ti < tc.size() && tc[ti].start <= ge) {
        ge = std::max(ge, tc[ti++].end);
        continue;
      }
      break;
    }
    const std::vector<Change> og(oc.begin() + static_cast<std::ptrdiff_t>(o_from),
                                 oc.begin() + static_cast<std::ptrdiff_t>(oi));
    const std::vector<Change> tg(tc.begin() + static_cast<std::ptrdiff_t>(t_from),
                                 tc.begin() + static_cast<std::ptrdiff_t>(ti));

    if (p < gs) pieces.push_back({Region{RegionKind::same, slice(b, p, gs), {}, {}}, false});
    std::vector<std::string> g = slice(b, gs, ge);
    std::vector<std::string> ot = applied(b, gs, ge, og);
    std::vector<std::string> tt = applied(b, gs, ge, tg);

    if (tg.empty()) {
      pieces.push_back({Region{RegionKind::ours, g, std::move(ot), g}, true});
    } else if (og.empty()) {
      pieces.push_back({Region{RegionKind::theirs, g, g, std::move(tt)}, true});
    } else if (ot == tt) {
      pieces.push_back({Region{RegionKind::both, std::move(g), ot, ot}, true});
    } else if (ot.empty() || tt.empty()) {
      // With one side empty there are no shared lines to split off.
      pieces.push_back({Region{RegionKind::conflict, std::move(g), std::move(ot), std::move(tt)}, true});
    } else {
      auto r = changes(joined(ot), joined(tt));
      if (!r) return std::unexpected(r.error());
      size_t q = 0;
      bool first = true;
      // Ours a m b against theirs c m d gives a conflict a/c, an agreeing m and a conflict b/d.
      // Only the first conflict gets the group's ancestor lines, so the bases of the pieces, read
      // in order, still spell the ancestor once.
      for (const Change& c : *r) {
        refined(pieces, ot, q, c.start);
        pieces.push_back(
            {Region{RegionKind::conflict, first ? g : std::vector<std::string>{}, slice(ot, c.start, c.end), c.lines},
             true});
        first = false;
        q = std::max(q, c.end);
      }
      refined(pieces, ot, q, ot.size());
    }
    p = std::max(p, ge);
  }
  if (p < b.size()) pieces.push_back({Region{RegionKind::same, slice(b, p, b.size()), {}, {}}, false});
  return join_conflicts(std::move(pieces));
}

}  // namespace conflicts
