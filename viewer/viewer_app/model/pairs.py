"""RAW+JPEG pairs: a camera that writes both gives one photo two files, shown as one entry.

Two files form a pair when they share a stem (spelled exactly alike, in one folder) and one has a
RAW suffix and the other a JPEG or HEIC one. Where a stem has two RAWs or two partners, which file
goes with which cannot be told, so none of them is paired. The suffixes come from the caller
(media/ knows the formats), so that this floor knows only names.
"""

import os
from dataclasses import dataclass


@dataclass(frozen=True)
class PairRule:
    raw_suffixes: frozenset
    partner_suffixes: frozenset  # JPEG and HEIC: the file that is shown for the pair


def _stem_and_suffix(path):
    stem, suffix = os.path.splitext(path)
    return stem, suffix.lower()


def find_pairs(paths, rule):
    """{partner path: raw path} for each pair among paths."""
    raws, partners = {}, {}
    for path in paths:
        stem, suffix = _stem_and_suffix(path)
        if suffix in rule.raw_suffixes:
            raws.setdefault(stem, []).append(path)
        elif suffix in rule.partner_suffixes:
            partners.setdefault(stem, []).append(path)
    return {partner[0]: raws[stem][0] for stem, partner in partners.items()
            if len(partner) == 1 and len(raws.get(stem, ())) == 1}


def folded(rows, rule):
    """The listing's rows with each pair as one row: the partner's, which carries "pair" (raw path,
    partner path); the RAW's own row is left out. Other rows are as they were."""
    pairs = find_pairs([row["path"] for row in rows], rule)
    paired_raws = set(pairs.values())
    return [dict(row, pair=(pairs[row["path"]], row["path"])) if row["path"] in pairs else row
            for row in rows if row["path"] not in paired_raws]


def members(row):
    """The files an entry stands for: both of a pair (RAW first), else its own."""
    return list(row["pair"]) if "pair" in row else [row["path"]]
