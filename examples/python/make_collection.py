"""Make a collection for a list of addresses, or for every export.

    python3 make_collection.py game.dll game.jsonl                 # every export
    python3 make_collection.py game.dll game.jsonl addresses.txt   # 'ADDRESS [NAME]' lines
"""

import sys

import korvane


def read_addresses(path):
    wanted = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            words = line.split(None, 1)
            if words and not words[0].startswith("#"):
                wanted.append((int(words[0], 16), words[1].strip() if len(words) > 1 else None))
    return wanted


def main(module_path, output, addresses=None):
    with korvane.Module.open(module_path) as module:
        if addresses:
            collection = module.collection(read_addresses(addresses))
        else:
            collection = module.collection(exports=True)
    collection.save(output)
    without = sum(1 for entry in collection if entry.error)
    print("%d entries, %d without a signature" % (len(collection), without))


if __name__ == "__main__":
    main(*sys.argv[1:4])
