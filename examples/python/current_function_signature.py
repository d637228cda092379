"""The signature of the function under the cursor, for a disassembler's
Python console.

Load it in the console of any disassembler or debugger that embeds CPython
3.8 or newer, with the korvane package on its sys.path (or beside this file):

    exec(open("/path/to/current_function_signature.py").read())
    print_signature("C:/game/game.dll", here())   # here(): your tool's cursor address

The script depends on no disassembler's API: give it the module's file and
the address; your tool's own function for the current address supplies it.
"""

import korvane

_modules = {}


def print_signature(module_path, address, base=0):
    """Prints the shortest unique signature for address in x64dbg and IDA form."""
    module = _modules.get(module_path)
    if module is None:
        module = _modules[module_path] = korvane.Module.open(module_path, base)
    signature = module.signature(address)
    if not signature.made:
        print("no signature: " + signature.reason)
        return None
    print("%s signature, matches at 0x%X" % (signature.kind.name.lower(), signature.match))
    if signature.kind == korvane.SignatureKind.ANCHORED:
        print(signature.line())
    else:
        print("x64dbg: " + signature.format(korvane.Format.X64DBG))
        print("ida:    " + signature.format(korvane.Format.IDA))
    return signature
