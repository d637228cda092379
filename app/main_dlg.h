// The main window: a modeless dialog holding the inputs, the options, the
// listing and the signature. Every conversion goes through OnConvert, which
// reads the controls afresh; the dialog keeps no data of its own beyond them.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "convert/convert_command.h"
#include "app/resource.h"
#include "app/signature_job.h"
#include "app/window/dialog_base.h"
#include "app/window/idle_handler.h"
#include "app/window/list_view_control.h"
#include "app/window/message_filter.h"
#include "app/window/message_map.h"

// Private message to the main dialog: show the static error text whose
// address is in wParam. Always posted, so the box opens only after the
// command that failed has returned.
constexpr UINT WM_SHOWERROR = WM_USER + 10;

// Private message from the signature job to the main dialog: the signature
// for the code address is made or refused, and its result waits to be taken.
constexpr UINT WM_SIGNATURE_MADE = WM_USER + 14;

class CMainDlg : public CDialogBase, public CMessageFilter, public CIdleHandler {
public:
    CMainDlg();

    // Gives the dialog Tab, Enter and Escape while the thread's loop runs it.
    BOOL PreTranslateMessage(MSG* message) override;
    BOOL OnIdle() override;

protected:
    bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    static const MessageMapEntry<CMainDlg> kMessageMap[];

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam);
    LRESULT OnDestroy(WPARAM wParam, LPARAM lParam);
    LRESULT OnClose(WPARAM wParam, LPARAM lParam);
    LRESULT OnDropFiles(WPARAM wParam, LPARAM lParam);
    LRESULT OnShowError(WPARAM wParam, LPARAM lParam);
    LRESULT OnShowTips(WPARAM wParam, LPARAM lParam);
    LRESULT OnBrowse(WORD id);
    LRESULT OnPreciseToggle(WORD id);
    LRESULT OnAbout(WORD id);
    LRESULT OnModeRadio(WORD id);
    LRESULT OnOptionToggle(WORD id);
    // The convert command; also run by the options, the mode radios and the sample.
    LRESULT OnConvert(WORD id = IDC_CONVERT);
    LRESULT OnSetCursor(WPARAM wParam, LPARAM lParam);
    LRESULT OnSignatureMade(WPARAM wParam, LPARAM lParam);
    LRESULT OnMakeSignature(WORD id);

    void SetIcons();
    void InitListing();
    void InitDefaults();
    void LoadSample();
    void EnablePreciseFields(bool enable);
    void CloseDialog(int exitCode);

    ConvertRequest ReadConvertRequest() const;
    ConvertOptions ReadOptions() const;
    std::wstring ReadItemText(int id, size_t limit) const;
    bool IsChecked(int id) const;
    void ApplyConvertResult(const ConvertResult& result);
    void FillListing(const std::vector<ListingRow>& rows);
    // The uniqueness line after a conversion: its answer in precise mode,
    // else how to get one.
    void ShowUniqueness(const ConvertRequest& request, const ConvertResult& result);
    void ShowMadeSignature(const MadeSignature& made);
    void ShowNotice(const wchar_t* text);
    // While a signature is made, nothing may convert or make another.
    void SetBusy(bool busy);

    // Applies the verdict: a refusal opens its message box at once, a PE image
    // moves the mode radio. True when the file was accepted.
    bool ApplyTargetFileVerdict(TargetFileVerdict verdict);
    // Checks a file chosen by browsing or dropping and takes it when it is a PE image.
    void AcceptTargetFile(const std::wstring& path);
    std::optional<std::wstring> AskTargetFile();
    std::optional<std::wstring> DroppedTargetFile(HDROP drop) const;
    static bool IsCursorOver(HWND control);

    CListViewControl m_listing;
    SignatureJob m_signatureJob;
    // The uniqueness line from before the job, shown again when it is refused.
    std::wstring m_lineBeforeJob;
};
