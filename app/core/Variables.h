#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The one table of names and numbers the whole program shares: settings keys,
// notification names, identifiers, type identifiers, labels, glyphs and numbers.
class Variables {
public:
    static const Variables& shared();

    // Settings keys of the settings dictionary.
    const QString keywords = "SnapsoUserDefaultsKeywords";
    const QString filteredApps = "SnapsoUserDefaultsFilteredApps";
    const QString useNotification = "SnapsoUserDefaultsUseNotification";
    const QString useLargeFont = "SnapsoUserDefaultsUseLargeFont";
    const QString useMenulet = "SnapsoUserDefaultsUseMenulet";
    const QString useKeywordsFilter = "SnapsoUserDefaultsUseKeywordsFilter";
    const QString useAppsFilter = "SnapsoUserDefaultsUseAppsFilter";
    const QString useHideAppIcon = "SnapsoUserDefaultsUseHideAppIcon";
    const QString sizeLimits = "SnapsoUserDefaultsSizeLimits";
    const QString wordLimits = "SnapsoUserDefaultsWordLimits";
    const QString useICloud = "SnapsoUserDefaultsUseICloudSync";
    const QString iCloudAccount = "SnapsoUserDefaultsICloudAccount";
    const QString lastICloudAccount = "SnapsoUserDefaultsLastICloudAccount";
    // 1 = keep the clipboard alive when the program that copied quits.
    const QString keepClipboard = "SnapsoUserDefaultsKeepClipboard";
    // 1 = a copy deleted here is deleted on the account's other computers too.
    const QString deleteEverywhere = "SnapsoUserDefaultsDeleteEverywhere";
    // The history's limits: copies are kept for this many days, and at most
    // this many of them; 0 = no limit.
    const QString keepDays = "QuilloKeepCopiesDays";
    const QString maxCopies = "QuilloMaxCopies";
    // 1 = the clipboard is emptied when the screen locks.
    const QString clearOnLock = "QuilloClearClipboardOnLock";

    // Notification names.
    const QString resetCopyTable = "SnapsoResetCopyTableNotification";
    const QString reloadCopyTable = "SnapsoReloadCopyTableNotification";
    const QString updateHistoryTableCell = "SnapsoUpdateHistoryTableCellNotification";
    const QString scrollCopyTableTop = "SnapsoScrollCopyTableTopNotification";
    const QString updateCopyWindowTitle = "SnapsoUpdateCopyWindowTitleNotification";
    const QString updatePreferencesWindowTitle = "SnapsoUpdatePreferencesWindowTitleNotification";
    const QString resetCopyWindowTitle = "SnapsoResetCopyWindowTitleNotification";
    const QString cellClicked = "SnapsoClickedInCellNotification";
    const QString previewCopy = "SnapsoPreviewCopyNotification";
    const QString previewHistoryCopy = "SnapsoPreviewHistoryCopyNotification";
    const QString closeTextPreview = "SnapsoCloseTextPreviewNotification";
    const QString closeHistory = "SnapsoCloseHistoryNotification";
    const QString closeHistoryTextPreview = "SnapsoCloseHistoryTextPreviewNotification";
    const QString setupMenulet = "SnapsoSetupMenuletNotification";
    const QString removeMenulet = "SnapsoRemoveMenuletNotification";
    const QString showPreferences = "SnapsoGoPreferencesNotification";
    const QString showHistory = "SnapsoGoShowHistoryNotification";
    // The main window, as the desktop's reopen of the program brings it.
    const QString showMainWindow = "QuilloGoMainWindowNotification";
    // The about window and the small one with the version and links.
    const QString showAbouts = "QuilloGoAboutsNotification";
    const QString showAboutVersion = "QuilloGoAboutVersionNotification";

    // Window, view and cell identifiers.
    const QString copies = "CopyWindowController";
    const QString abouts = "AboutWindowController";
    const QString qzAbouts = "QZAboutWindowController";
    const QString history = "PasteHistoryWindowController";
    const QString preferences = "PreferencesWindowController";
    const QString textPreview = "CopyTextPreviewController";
    const QString archiveDate = "ArchiveDateCellID";
    const QString archiveContent = "ArchiveContentCellID";
    const QString copyTableCellNib = "CopyTableCellView";
    const QString historyTableCellNib = "HistoryTableCellView";

    // Cloud and store names.
    const QString cloudKitIdentifier = QUILLO_APP_ID;
    const QString recordSync = "Sync";
    const QString recordCopy = "Copy";
    // What other computers learn of a deleted copy: its digest and when.
    const QString recordDeletion = "Deletion";
    const QString settings = "snapso.settings";
    const QString previewExtension = ".txt";

    // Key paths of the global hot keys.
    const QString globalKeyShowWindow = "values.globalShowWindow";
    const QString globalKeyPasteHistory = "values.globalPasteHistory";
    const QString globalKeyPauseCapture = "values.globalPauseCapture";

    // Kinds of update a digest notification carries.
    const int updateCellDate = 0;
    const int updateCellFileAndSize = 1;

    // Pasteboard type identifiers.
    const QString typePlainText = "public.utf8-plain-text";
    const QString typeRichText = "public.rtf";
    const QString typeAppleNotesRichText = "com.apple.notes.richtext";
    const QString typeURL = "public.url";
    const QString typeFileURL = "public.file-url"; // files copied in a file manager
    const QString typeHTML = "public.html";
    const QString typeJPEG = "public.jpeg";
    const QString typePNG = "public.png";
    const QString typePDF = "com.adobe.pdf";
    const QString typeTIFF = "public.tiff";
    const QString typeWebArchive = "com.apple.webarchive";
    const QString typeKeySafariContextMenu = "dyn.";

    // Row action labels of the main list; the trailing blanks line them up.
    const QString sharePreview = "🔍 Preview";
    const QString shareCopy = "📋 Copy   ";
    const QString shareShare = "📤 Share  ";
    const QString shareDelete = "🗑 Delete ";

    // Cloud activity glyphs, shown in turn.
    const QString cloudStatus1 = "☁️";
    const QString cloudStatus2 = "🌥";
    const QString cloudStatus3 = "⛅️";
    const QString cloudStatus4 = "🌤";
    const QString cloudStatus5 = "☀️";

    // Numbers.
    const double checkInterval = 1.0;
    const double checkIntervalShort = 0.375;
    const double checkIntervalMid = 10.0;
    const double checkIntervalLong = 90.0;
    const int thumbnailWidth = 32;
    const int thumbnailHeight = 32;
    const int thumbnailMenuItemWidth = 16;
    const int thumbnailMenuItemHeight = 16;
    const qreal copyPreviewFontSizeNormal = 13.0;
    const qreal copyPreviewFontSizeLarge = 15.0;
    const qreal copyTableCellHeight = 60.0;
    const qreal cloudStatusLabelAlpha = 0.75;
    const qint64 cloudOperationsDelta = 30;
    const quint64 cloudOperationsTimeout = 60;
    const double tokenCompletionDelay = 0.5;
    const int sizeLimitsTier1 = 0;
    const int sizeLimitsTier2 = 5;
    const int sizeLimitsTier3 = 10;
    const int sizeLimitsTier4 = 15;
    const int sizeLimitsTier5 = 20;
    const int wordLimitsTier1 = 2000;
    const int wordLimitsTier2 = 4000;
    const int wordLimitsTier3 = 6000;
    const int wordLimitsTier4 = 8000;
    const int wordLimitsTier5 = 10000;
    const int maxPoints = 600;
    const int maxBatchSize = 30;
    const int maxFetchCount = 30000;
    // Of them, read before the window shows: more than a tall screen lists.
    const int firstRowsFetchCount = 500;
    const int maxMenuletCount = 15;
    const int maxMenuletItemTitleCount = 25;

    // Sources whose clipboard content is never captured, whatever the user's own
    // filters say: marker types that password managers and generators offer
    // beside what they copy, and the password managers and secret stores people
    // run on Linux. Each entry is compared whole and case-insensitively with
    // every offered type, and with the frontmost application's identifier
    // (desktop-file id, else X11 WM_CLASS class; Wayland app id) and its name
    // (WM_CLASS class; Wayland app id); listed here in the spellings they use.
    const QStringList generalFilters = {
        "org.nspasteboard.TransientType",
        "org.nspasteboard.ConcealedType",
        "org.nspasteboard.AutoGeneratedType",
        "de.elkinvarro.TransientPasteboardType",
        "com.typeit4me.clipping",
        "Pasteboard generator type",
        "com.agilebits.onepassword",
        "org.keepassxc.KeePassXC", // KeePassXC
        "KeePassXC",
        "KeePassX",
        "KeePass2", // KeePass 2 on Mono
        "KeePass",
        "Bitwarden",
        "com.bitwarden.desktop",
        "1Password",
        "Enpass",
        "Proton Pass",
        "proton-pass",
        "me.proton.Pass",
        "org.gnome.seahorse.Application", // Seahorse (Passwords and Keys)
        "Seahorse",
        "org.kde.kwalletmanager5", // KWalletManager
        "org.kde.kwalletmanager",
        "kwalletmanager5",
        "kwalletmanager",
        "QtPass",
        "org.gnome.World.Secrets", // GNOME Secrets, formerly Password Safe
        "org.gnome.PasswordSafe",
        "Secrets",
        "gnome-passwordsafe",
        "pwsafe", // Password Safe
        "KeeWeb",
        "Buttercup",
        "NordPass",
        "com.belmoussaoui.Authenticator", // one-time codes
        "gcr-prompter",                   // the keyring's passphrase prompt
    };

private:
    Variables() = default;
};
