// Every text of the station window. Where a state needs explaining there is a
// Japanese line and an English line, as in the write's messages; the words
// an operator reads from a distance (PASS, FAIL) stand alone. UTF-8.
#pragma once

// The window's title, and the command that opens it from the main dialog's
// system menu.
inline constexpr char kStationTitle[] = "KXB710Writer Station";
inline constexpr char kStationCommandText[] = "Production station…";

// Set-up. "&" marks the letter that Alt takes to the control.
inline constexpr char kSlotsLabel[] = "スロット / Sl&ots";
inline constexpr char kTypedSlotPlaceholder[] =
    "ポート名を入力 / Type a port: /dev/serial/by-path/…, COM7, usb:1-2";
// A listed USB socket; %1: the port whose adapter is plugged into it now.
inline constexpr char kSocketOf[] = "%1 のUSBソケット / the USB socket of %1";
inline constexpr char kAddSlotButton[] = "追加 / &Add";
inline constexpr char kRefreshPortsButton[] = "再検索 / &Look again";
// The images every board gets, in the list's order.
inline constexpr char kImageLabel[] = "イメージ / Images";
inline constexpr char kChooseImageButton[] = "イメージ追加… / Add &image…";
inline constexpr char kRemoveImageButton[] = "削除 / Remo&ve";
inline constexpr char kImageUpButton[] = "上へ / &Up";
inline constexpr char kImageDownButton[] = "下へ / &Down";
inline constexpr char kProfileLabel[] = "プロファイル / Profile";
inline constexpr char kOpenProfileButton[] = "プロファイル… / &Profile…";
inline constexpr char kCloseProfileButton[] = "プロファイルを閉じる / Close profile";
inline constexpr char kRecordLabel[] = "記録 / Record";
inline constexpr char kChooseRecordButton[] = "記録… / &Record…";
inline constexpr char kNoRecord[] = "(なし / none)";
// How long a board that passed updates itself, its slot waking nothing.
inline constexpr char kSettleLabel[] = "更新待ち / S&ettle (s)";
// Who writes the boards: in every row of the record.
inline constexpr char kOperatorLabel[] = "作業者 / Operator &name";
// The station that writes: in every row of the record; this computer's name
// when left empty.
inline constexpr char kStationNameLabel[] = "ステーション名 / Station na&me";
// The journal of attempts; its default place when none is chosen.
inline constexpr char kJournalLabel[] = "ジャーナル / Journal";
inline constexpr char kChooseJournalButton[] = "ジャーナル… / &Journal…";
inline constexpr char kDefaultJournal[] = "(既定 / default)";
// The board IDs a profile asks for: its pattern, or any ID.
inline constexpr char kBoardIdRuleLabel[] = "ボードID / Board IDs";
inline constexpr char kAnyBoardId[] = "任意 / any";
// %1: the pattern, or kAnyBoardId, when every board must have an ID.
inline constexpr char kBoardIdRequired[] =
    "%1    書き込み前に必須 / required before a board is written";
inline constexpr char kCopyChecksumButton[] = "コピー / Copy";
inline constexpr char kBeepCheck[] = "結果ごとにビープ / &Beep on each result";
inline constexpr char kStartButton[] = "開始 / &Start";
inline constexpr char kStopButton[] = "停止 / S&top";
inline constexpr char kCloseButton[] = "閉じる / &Close";
inline constexpr char kNextBoardButton[] = "次のボード / Next board";
// A tile's field that a barcode reader types the board's ID into.
inline constexpr char kBoardIdPlaceholder[] = "ボードID / Board ID (scan)";

// The file dialogs' filters.
inline constexpr char kProfileFilter[] = "Station profile (*.toml)";
inline constexpr char kRecordFilter[] = "CSV (*.csv)";
inline constexpr char kJournalFilter[] = "Journal of attempts (*.sqlite3)";

// Why Start did nothing.
inline constexpr char kNoSlotChosen[] =
    "スロットが選択されていません\r\n"
    "Choose at least one slot.";
inline constexpr char kNoImageChosen[] =
    "イメージが選択されていません\r\n"
    "Choose an image or a profile.";

// Asked before a board being written is cut short.
inline constexpr char kStationStopQuestion[] =
    "書き込み中のボードがあります。中止しますか？\r\n"
    "A board is being written. Stop the station?";

// A slot's cycle beyond the station's own words (event_words.h).
inline constexpr char kSlotStopped[] =
    "停止しました\n"
    "Stopped";

// %1: minutes and seconds, "1:05": the time a write still takes, and then
// its quiet period, in one form.
inline constexpr char kTimeLeft[] = "残り %1 / %1 left";
// %1: the USB adapter's serial number.
inline constexpr char kAdapterSerial[] = "アダプタ / Adapter %1";
// %1: the ID of the slot's board, named and not yet recorded.
inline constexpr char kBoardIdShown[] = "ボード / Board %1";
// %1: why the scanned text cannot be a board ID, in plain words.
inline constexpr char kBoardIdRefused[] = "スキャンを受け付けません / Scan refused: %1";
// A board that gets several images: %1 of %2, %3 the image's file name.
inline constexpr char kImageStep[] = "イメージ %1/%2 / image %1 of %2: %3";
// Its pass failed at image %1 of %2 (%3); %4: the images written before it,
// or kNoImageWritten.
inline constexpr char kImageFailed[] =
    "イメージ %1/%2 失敗 / image %1 of %2 failed: %3\n"
    "書き込み済み / written: %4";
inline constexpr char kNoImageWritten[] = "なし / none";
// Its pass ended, no image failing (it was stopped): %1 as in kImageFailed.
inline constexpr char kImagesWrittenOnly[] = "書き込み済み / written: %1";
// Its pass wrote each of its %1 images.
inline constexpr char kAllImagesWritten[] = "全 %1 イメージ書き込み済み / all %1 images written";
// %1: the outcome's name, %2: the English line of its message.
inline constexpr char kOutcomeLine[] = "%1: %2";
inline constexpr char kSlotCounts[] = "PASS %1   FAIL %2";
// %3: the share of boards that passed, "87.5 %"; "-" before the first board.
inline constexpr char kStationTotals[] = "合計 / Total:  PASS %1   FAIL %2   歩留まり / Yield %3";

inline constexpr char kPass[] = "PASS";
inline constexpr char kFail[] = "FAIL";
