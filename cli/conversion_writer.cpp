// The conversion writer keeps only what the output needs at its end: the
// signature, as one bit per byte of code, and for the listing the rows in compact form.
// Everything else goes out, or is dropped, row by row.

#include "cli/conversion_writer.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "cli/json_output.h"
#include "cli/refusal_message.h"
#include "cli/signature_output.h"
#include "engine/hex_text.h"
#include "input/byte_text.h"
#include "input/utf8_text.h"

namespace {

const char kCannotWrite[] = "cannot write the output";

// Text bound for write, held back while the input may still be refused.
// Short texts, such as a JSON row, are gathered into pieces of kOutputPiece
// bytes, since a write per row would cost more than making it; a longer text
// goes out by itself, so that it is not held twice.
constexpr size_t kOutputPiece = 64 * 1024;
constexpr size_t kShortText = 4 * 1024;

class GatedOutput {
public:
    GatedOutput(const TextWriter& writer, bool openAtOnce) : write(writer), open(openAtOnce) {}

    void Add(std::string_view text)
    {
        if (!written) return;
        if (open && text.size() >= kShortText) {
            WritePending();
            if (written) written = write(text);
            return;
        }
        pending += text;
        if (open && pending.size() >= kOutputPiece) WritePending();
    }

    // Nothing can refuse the input any more: what was held goes out, and all
    // that follows goes through.
    void Open()
    {
        if (open) return;
        open = true;
        WritePending();
        std::string().swap(pending);
    }

    // Writes what is still gathered; true when the whole output went out.
    bool Flush()
    {
        WritePending();
        return written;
    }

    bool Written() const { return written; }

private:
    void WritePending()
    {
        if (written && !pending.empty()) written = write(pending);
        pending.clear();
    }

    const TextWriter& write;
    bool open;
    bool written = true;
    std::string pending;
};

// The texts of the code and of its signature go out in pieces of this many
// bytes' text, so that neither whole text, three bytes for every byte of
// code, is ever held.
constexpr size_t kTextPiece = 64 * 1024;

// The signature of the decoded code, kept as one bit per byte, whether the
// rules made it a wildcard, beside the code itself: a pattern would hold two
// bytes for every byte of code. The decoded instructions lie one after
// another from the code's first byte, so the shares arrive in its order.
class DecodedSignature {
public:
    // code outlives the signature. A word more than the code needs takes the
    // bits of a share that reach past the last whole word.
    explicit DecodedSignature(const std::vector<uint8_t>& code)
        : codeBytes(code), wildcards(code.size() / kWordBits + 2)
    {
    }

    void Add(const SignatureShare& share)
    {
        // A share is shorter than a word, so its bits fall into two words at most.
        uint64_t bits = 0;
        for (size_t k = 0; k < share.size; ++k) bits |= uint64_t{!share.IsSolid(k)} << k;
        const size_t word = size / kWordBits;
        const size_t shift = size % kWordBits;
        wildcards[word] |= bits << shift;
        if (shift != 0) wildcards[word + 1] |= bits >> (kWordBits - shift);
        size += share.size;
    }

    // How many bytes of code the instructions so far cover.
    size_t Size() const { return size; }

    // count bytes of the signature from start as a pattern.
    SignaturePattern Slice(size_t start, size_t count) const
    {
        SignaturePattern pattern;
        pattern.bytes.resize(count);
        pattern.mask.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t mask = IsWildcard(start + i) ? 0x00 : 0xFF;
            pattern.bytes[i] = codeBytes[start + i] & mask;
            pattern.mask[i] = mask;
        }
        return pattern;
    }

    // The text of count bytes of the signature from start, appended to text
    // as the engine writes a signature: two digits or "??" and a blank for
    // each byte. Written from the bits, not through a pattern.
    void AppendText(size_t start, size_t count, std::string& text) const
    {
        const size_t at = text.size();
        text.resize(at + 3 * count);
        char* out = text.data() + at;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = codeBytes[start + i];
            const bool wildcard = IsWildcard(start + i);
            out[0] = wildcard ? '?' : static_cast<char>(kHexPairs.digits[byte][0]);
            out[1] = wildcard ? '?' : static_cast<char>(kHexPairs.digits[byte][1]);
            out[2] = ' ';
            out += 3;
        }
    }

private:
    bool IsWildcard(size_t at) const { return (wildcards[at / kWordBits] >> (at % kWordBits) & 1) != 0; }

    static constexpr size_t kWordBits = 64;
    static_assert(SignatureShare::kMaxSize < kWordBits);

    const std::vector<uint8_t>& codeBytes;
    std::vector<uint64_t> wildcards;
    size_t size = 0;
};

class ConversionWriter : public ConvertSink {
public:
    // code holds the bytes to be converted and outlives the writer.
    ConversionWriter(const CommandLine& request, const TextWriter& write, const std::vector<uint8_t>& code)
        : commandLine(request),
          // Only a file search can refuse the input once a row has decoded.
          output(write, !request.scanPath),
          codeBytes(code),
          signature(code)
    {
    }

    void Begin(const ConvertResult& result) override
    {
        x64 = result.decodedAsX64;
        if (commandLine.json) {
            output.Add(JsonHead(x64));
            WriteNormalizedText();
            output.Add(JsonRowsHead());
        } else {
            listing.emplace(codeBytes.data(), commandLine.address, x64);
        }
    }

    void Add(const InstructionRow& row, const SignatureShare& share) override
    {
        if (commandLine.json) {
            rowText.clear();
            if (anyRow) rowText += ", ";
            AppendJsonRow(rowText, row);
            output.Add(rowText);
        } else {
            listing->Add(row);
        }
        anyRow = true;
        signature.Add(share);
    }

    // After a conversion that decoded: the rest of the output, or why the
    // input is refused after all.
    std::string Finish()
    {
        if (WantsSignatureDescription(commandLine)) {
            const SignaturePlace place{commandLine.address, commandLine.moduleBase.value_or(0)};
            extra = DescribeSignaturePattern(commandLine, place, signature.Slice(0, signature.Size()), x64);
            if (!extra.error.empty()) return extra.error;
        }
        output.Open();
        if (commandLine.json) {
            output.Add(JsonSignatureHead());
            WriteSignatureText();
            output.Add(JsonTail(FormatJsonMembers(extra.jsonMembers)));
        } else {
            listing->WriteLines([this](std::string_view text) {
                output.Add(text);
                return output.Written();
            });
            output.Add("Signature: ");
            WriteSignatureText();
            output.Add("\n" + extra.text);
        }
        return output.Flush() ? std::string() : kCannotWrite;
    }

    // After Finish: how often --scan found the signature, when it searched.
    std::optional<size_t> MatchCount() const { return extra.matchCount; }

private:
    // "FF 15 6C": the code's bytes as the JSON's "normalized" gives them.
    void WriteNormalizedText()
    {
        WriteInPieces(codeBytes.size(), [this](size_t start, size_t count) {
            AppendByteText(piece, codeBytes.data() + start, count);
            if (start + count == codeBytes.size()) piece.pop_back();  // no blank after the last byte
        });
    }

    void WriteSignatureText()
    {
        WriteInPieces(signature.Size(), [this](size_t start, size_t count) {
            signature.AppendText(start, count, piece);
        });
    }

    // The text of total bytes, kTextPiece bytes' text at a time: appendPiece
    // adds the text of count bytes from start to the piece.
    template <typename AppendPiece>
    void WriteInPieces(size_t total, AppendPiece appendPiece)
    {
        for (size_t start = 0; start < total && output.Written(); start += kTextPiece) {
            piece.clear();
            appendPiece(start, std::min(kTextPiece, total - start));
            output.Add(piece);
        }
    }

    const CommandLine& commandLine;
    GatedOutput output;
    const std::vector<uint8_t>& codeBytes;
    bool x64 = false;
    bool anyRow = false;
    std::optional<ListingSpool> listing;  // made once the mode is known, unless for JSON
    std::string rowText;  // one JSON row, reused
    std::string piece;    // a piece of the signature's text, reused
    DecodedSignature signature;
    SignatureOutput extra;
};

}  // namespace

ConvertInput BuildConvertInput(const CommandLine& commandLine, const std::string& instructionText)
{
    ConvertInput input;
    // Refused text leaves no bytes, which the conversion refuses in its turn.
    ReadByteText(instructionText, input.bytes);
    input.options = commandLine.wildcards;
    // Without --mode a module decodes in its own width: the engine clears the
    // x64 bit for a 32-bit module and keeps it for a 64-bit one.
    if (commandLine.x64.value_or(!commandLine.modulePath.empty())) input.options |= kX64Mode;
    input.codeAddress = commandLine.address;
    if (!commandLine.modulePath.empty()) {
        input.moduleBase = commandLine.moduleBase;
        input.targetFilePath = Utf8ToWideOrReplacement(commandLine.modulePath);
        input.takesElf = true;
    }
    // The JSON's "normalized" text is written from the bytes, piece by piece.
    input.keepNormalizedText = false;
    return input;
}

ConversionOutcome WriteConversion(const CommandLine& commandLine, std::string instructionText, const TextWriter& write)
{
    ConvertInput input = BuildConvertInput(commandLine, instructionText);
    std::string().swap(instructionText);
    ConversionWriter writer(commandLine, write, input.bytes);
    const ConvertResult result = RunConvert(input, writer);
    ConversionOutcome outcome;
    outcome.error = RefusalMessage(result, commandLine.modulePath);
    if (outcome.error.empty()) outcome.error = writer.Finish();
    outcome.matchCount = writer.MatchCount();
    return outcome;
}
