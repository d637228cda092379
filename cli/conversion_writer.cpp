// The conversion writer keeps only what the output needs at its end: the
// signature's pattern and, for the listing, the rows in compact form. Everything else goes
// out, or is dropped, row by row.

#include "cli/conversion_writer.h"

#include <optional>
#include <utility>

#include "cli/json_output.h"
#include "cli/refusal_message.h"
#include "cli/signature_output.h"
#include "engine/signature_formats.h"
#include "input/byte_text.h"
#include "input/utf8_text.h"

namespace {

const char kCannotWrite[] = "cannot write the output";

// Text bound for write, held back while the input may still be refused.
class GatedOutput {
public:
    GatedOutput(const TextWriter& writer, bool openAtOnce) : write(writer), open(openAtOnce) {}

    void Add(std::string_view text)
    {
        if (!open) {
            held += text;
        } else if (written) {
            written = write(text);
        }
    }

    // Nothing can refuse the input any more: what was held goes out, and all
    // that follows goes straight through.
    void Open()
    {
        if (open) return;
        open = true;
        Add(held);
        std::string().swap(held);
    }

    bool Written() const { return written; }

private:
    const TextWriter& write;
    bool open;
    bool written = true;
    std::string held;
};

// The signature's text goes out in pieces of this many bytes' text, so that
// its whole text, three bytes for every byte of code, is never held.
constexpr size_t kSignaturePiece = 64 * 1024;

class ConversionWriter : public ConvertSink {
public:
    // codeSize bytes are to be converted: the signature has at most as many.
    ConversionWriter(const CommandLine& request, const TextWriter& write, size_t codeSize)
        : commandLine(request),
          // Only a file search can refuse the input once a row has decoded.
          output(write, !request.scanPath)
    {
        pattern.bytes.reserve(codeSize);
        pattern.mask.reserve(codeSize);
    }

    void Begin(const ConvertResult& result) override
    {
        x64 = result.decodedAsX64;
        if (commandLine.json) output.Add(JsonHead(result));
    }

    void Add(const ListingRow& row, const SignatureShare& share) override
    {
        if (commandLine.json) {
            rowText.clear();
            if (anyRow) rowText += ", ";
            AppendJsonRow(rowText, row);
            output.Add(rowText);
        } else {
            listing.Add(row);
        }
        anyRow = true;
        share.AppendTo(pattern);
    }

    // After a conversion that decoded: the rest of the output, or why the
    // input is refused after all.
    std::string Finish()
    {
        if (WantsSignatureDescription(commandLine)) {
            const SignaturePlace place{commandLine.address, commandLine.moduleBase.value_or(0)};
            extra = DescribeSignaturePattern(commandLine, place, pattern, x64);
            if (!extra.error.empty()) return extra.error;
        }
        output.Open();
        if (commandLine.json) {
            output.Add(JsonSignatureHead());
            WriteSignatureText();
            output.Add(JsonTail(FormatJsonMembers(extra.jsonMembers)));
        } else {
            listing.WriteLines([this](std::string_view text) {
                output.Add(text);
                return output.Written();
            });
            output.Add("Signature: ");
            WriteSignatureText();
            output.Add("\n" + extra.text);
        }
        return output.Written() ? std::string() : kCannotWrite;
    }

    // After Finish: how often --scan found the signature, when it searched.
    std::optional<size_t> MatchCount() const { return extra.matchCount; }

private:
    void WriteSignatureText()
    {
        for (size_t start = 0; start < pattern.Size() && output.Written(); start += kSignaturePiece) {
            piece.clear();
            AppendEngineSignatureText(pattern, start, kSignaturePiece, piece);
            output.Add(piece);
        }
    }

    const CommandLine& commandLine;
    GatedOutput output;
    bool x64 = false;
    bool anyRow = false;
    ListingSpool listing;
    std::string rowText;  // one JSON row, reused
    std::string piece;    // a piece of the signature's text, reused
    SignaturePattern pattern;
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
    }
    input.keepNormalizedText = commandLine.json;
    return input;
}

ConversionOutcome WriteConversion(const CommandLine& commandLine, std::string instructionText, const TextWriter& write)
{
    ConvertInput input = BuildConvertInput(commandLine, instructionText);
    std::string().swap(instructionText);
    ConversionWriter writer(commandLine, write, input.bytes.size());
    const ConvertResult result = RunConvert(input, writer);
    ConversionOutcome outcome;
    outcome.error = RefusalMessage(result, commandLine.modulePath);
    if (outcome.error.empty()) outcome.error = writer.Finish();
    outcome.matchCount = writer.MatchCount();
    return outcome;
}
