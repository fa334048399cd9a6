"""Every relative link of the project's Markdown pages resolves: the file it
names exists and, when it names a heading (#anchor) of a Markdown page, that
page has the heading. Links to other sites are not followed.

    python3 tests/usage/links_test.py PROJECT_ROOT
"""
import pathlib
import re
import subprocess
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
SKIPPED_FOLDERS = (".git", "build", ".mesonpy")


def pages(root):
    """The project's own pages: those git tracks in a checkout (other tests
    write and remove files in the tree while this one runs), else every page
    outside the build folders."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "*.md"], capture_output=True, check=True)
        found = [root / name for name in listed.stdout.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        found = [page for page in root.rglob("*.md")
                 if not any(part.startswith(SKIPPED_FOLDERS) for part in page.relative_to(root).parts[:-1])]
    yield from sorted(page for page in found if page.exists())


def prose_lines(page):
    """The lines outside fenced code blocks, where a link is a link."""
    fenced = False
    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield number, line


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces as hyphens."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    return {anchor(line.lstrip("#")) for _, line in prose_lines(page) if re.match(r"#{1,6} ", line)}


def broken_links(root):
    for page in pages(root):
        for number, line in prose_lines(page):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, fragment = target.partition("#")
                linked = (page.parent / path).resolve() if path else page
                where = f"{page.relative_to(root)}:{number}: {target}"
                if not linked.exists():
                    yield f"{where}: no such file"
                elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                    yield f"{where}: no such heading in {linked.name}"


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    broken = list(broken_links(root))
    for message in broken:
        print(message)
    checked = sum(1 for _ in pages(root))
    print(f"{len(broken)} broken links in {checked} pages")
    return 1 if broken or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
