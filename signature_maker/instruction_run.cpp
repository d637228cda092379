/*
 * Decodes code lazily from a start position, one instruction per DecodeNext, and keeps each
 * instruction's offset from that position, whether it ends flow, the growing signature pattern and
 * the listed assembly. The function's end comes from the bound, or when the bound is not exact,
 * from a flow-ending instruction that lies past every in-section jump target seen. Once the
 * function's instruction count is known, the run stops unless crossFunctions is set. It also ends
 * for good on undecodable bytes, the range end or a relocated solid byte, trimming the pattern to
 * the instructions kept.
 */
#include "signature_maker/instruction_run.h"

InstructionRun::InstructionRun(CodeDecoder& codeDecoder, const SearchSpace& searchSpace, size_t start,
                               FunctionBound functionBound, bool cross)
    : decoder(codeDecoder), space(searchSpace), position(start), rangeStart(searchSpace.RangeOf(start).start),
      rangeEnd(searchSpace.RangeEnd(start)), rangeAddress(searchSpace.RangeOf(start).address), bound(functionBound),
      crossFunctions(cross) {}

bool InstructionRun::Reach(size_t count) {
    while (starts.size() < count) {
        if (!DecodeNext()) return false;
    }
    return true;
}

bool InstructionRun::InFunction(size_t index) {
    // Decoding first lets the comparison below see every instruction up to index.
    Reach(index + 1);
    return index < starts.size() && (!functionCount || index < *functionCount);
}

bool InstructionRun::DecodeNext() {
    if (ended) return false;
    const size_t next = position + decodedEnd;
    if (functionCount && !crossFunctions) {
        ended = true;
        return false;
    }
    FlowFacts flow;
    const uint64_t address = rangeAddress + (next - rangeStart);
    // A position at or past the range end gives size 0 and ends the run.
    const size_t size = next < rangeEnd ? ReadNext(next, address, flow) : 0;
    if (size == 0 || flow.relocatedSolid) {
        // AppendShare may already have appended this instruction's share before relocatedSolid was
        // seen; the resize drops it.
        pattern.bytes.resize(decodedEnd);
        pattern.mask.resize(decodedEnd);
        ended = true;
        return false;
    }
    const size_t index = starts.size();
    // Only instructions wholly within the listed bytes get text, which the fast path never serves,
    // so the decoder's last record is this instruction.
    if (decodedEnd + size <= listedBytes) decoder.AppendLastAssembly(assembly);
    starts.push_back(decodedEnd);
    flowEnds.push_back(flow.endsFlow);
    decodedEnd += size;
    if (functionCount) return true;
    if (bound.end) {
        // An instruction that runs past the end already belongs to what follows.
        if (position + decodedEnd > *bound.end) functionCount = index;
        else if (position + decodedEnd == *bound.end) functionCount = index + 1;
    }
    if (!bound.exact && !functionCount) {
        // A target outside the section is no part of the function: a jump
        // there (a tail call, or bytes that only decode as a jump) must not
        // keep the function going over the padding after it.
        const bool inSection = flow.target >= rangeAddress && flow.target - rangeAddress < rangeEnd - rangeStart;
        if (flow.hasTarget && inSection && flow.target > furthestTarget) furthestTarget = flow.target;
        // For example, after a jump to 0x1050, a ret at 0x1040 does not end the function.
        if (flow.endsFlow && furthestTarget < address + size) functionCount = index + 1;
    }
    // Only an instruction that belongs to the next function is undone here, together with its
    // share, text and flow entry.
    if (functionCount && *functionCount == index && !crossFunctions) {
        starts.pop_back();
        flowEnds.pop_back();
        assembly.Keep(starts.size());
        pattern.bytes.resize(decodedEnd - size);
        pattern.mask.resize(decodedEnd - size);
        decodedEnd -= size;
        ended = true;
        return false;
    }
    return true;
}

size_t InstructionRun::ReadNext(size_t next, uint64_t address, FlowFacts& flow) {
    const uint8_t* code = space.Bytes() + next;
    const size_t available = rangeEnd - next;
    if (onlyListedShared) {
        const size_t known = decoder.ReadKnownInstruction(code, available, address, flow);
        // The fast path is taken only for bytes past the listed ones, which need no text; they go
        // in fully solid, without rules.
        if (known != 0 && decodedEnd + known > listedBytes) {
            pattern.bytes.insert(pattern.bytes.end(), code, code + known);
            pattern.mask.insert(pattern.mask.end(), known, 0xFF);
            return known;
        }
    }
    return decoder.AppendShare(code, available, address, pattern, flow);
}
