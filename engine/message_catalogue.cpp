/*
 * Holds the shown texts in six languages and publishes one set of them through three globals.
 * SelectMessageTable maps the system language to a table of pointers, then measures entries 13 and
 * 14 of that table to find where their code placeholders begin. Table and slots belong together: a
 * slot measured in one language points to the wrong place in another. The call has to come before
 * anything reads a message or writes a code, because until then the table pointer is null and both
 * slots are 0.
 */
#include "engine/message_catalogue.h"

// The maker's web addresses in the damaged-file message are settings of the build.
#ifndef TAVRO_MAKER_WEB
#define TAVRO_MAKER_WEB "www.tavro-systems.com"
#endif
#ifndef TAVRO_MAKER_WEB_JP
// A build that overrides either address must define it as a quoted narrow string literal, since
// the preprocessor pastes it between other literals; a pointer or a bare word would not compile.
#define TAVRO_MAKER_WEB_JP "www.tavro-systems.co.jp"
#endif
// An empty u"" in front of a narrow literal turns the joined result into a UTF-16 literal, so the
// build setting itself needs no u prefix and still fits into a WCHAR array.
#define MAKER_WEB u"" TAVRO_MAKER_WEB
#define MAKER_WEB_JP u"" TAVRO_MAKER_WEB_JP

// Every text is its own writable array: the engine copies failure codes over the placeholders of
// entries 13 and 14, and a code written once stays for the rest of the run. Hebrew is stored in
// logical order.

// English
static WCHAR s_szEn00[] = u"Firmware file found.";
static WCHAR s_szEn01[] = u"To start upgrade, please connect adaptor.";
static WCHAR s_szEn02[] = u"Upgrade complete.";
static WCHAR s_szEn03[] = u"Turning off to complete upgrade.";
// CFirmware::Initialize answers with 4, 5 or 8 as a plain index into the table, so the position of
// these entries is part of its interface. Inserting a message before them would make the shell
// show the wrong text.
static WCHAR s_szEn04[] = u"Incorrect firmware.";
static WCHAR s_szEn05[] = u"Cannot open the firmware file.";
static WCHAR s_szEn06[] = u"Firmware upgrade cannot be started.";
static WCHAR s_szEn07[] = u"Memory is not enough for firmware upgrade.";
// The address is joined in at compile time, so the array grows to fit whatever length the build
// supplies.
static WCHAR s_szEn08[] = u"Firmware file is damaged. \nPlease download again from " MAKER_WEB u". ";
// The engine also shows this entry for its two write failures. Their code still goes into entry
// 14, which is why this text carries no placeholder.
static WCHAR s_szEn09[] = u"Firmware upgrade failed.\nWill restart upgrade process.";
static WCHAR s_szEn10[] = u"Firmware upgrade failed.\nIf the system is not booted, contact repair center near you.";
static WCHAR s_szEn11[] = u"Firmware upgrade failed.\nPlease try again.";
static WCHAR s_szEn12[] = u"Firmware files are not deleted. \n Please delete firmware files.";
// The array is exactly as long as its text plus the NUL, so a code written here must fill the six
// placeholder characters and no more. The wording in front may change freely, but nothing may
// follow the closing bracket, because the slot is counted back from the end.
static WCHAR s_szEn13[] = u"Cannot find firmware file.\n(XXXX)";
// The same rule holds with ten characters: brackets, three characters, a hyphen and four
// characters.
static WCHAR s_szEn14[] = u"Firmware upgrade failed\n(XXX-XXXX)";
static WCHAR s_szEn15[] = u"This application is for TAVRO products only.";
static WCHAR s_szEn16[] = u"Wrong Path";
static WCHAR s_szEn17[] = u"OK";
static WCHAR s_szEn18[] = u"Cancel";

// German
static WCHAR s_szDe00[] = u"Firmware Datei gefunden.";
static WCHAR s_szDe01[] = u"Um Upgrade zu starten, bitte Adapter anschliessen.";
static WCHAR s_szDe02[] = u"Upgrade abgeschlossen.";
// Umlauts, and the other scripts further down, stand in the source as themselves. The file's
// encoding must therefore stay the one the compiler reads, or these texts come out garbled.
static WCHAR s_szDe03[] = u"Gerät ausschalten um Upgrade zu beenden.";
static WCHAR s_szDe04[] = u"Fehlerhafte Firmware.";
static WCHAR s_szDe05[] = u"Firmware Datei kann nicht geöffnet werden.";
static WCHAR s_szDe06[] = u"Firmware Upgrade kann nicht gestartet werden.";
static WCHAR s_szDe07[] = u"Zu wenig Speicher vorhanden für Firmware Upgrade.";
static WCHAR s_szDe08[] = u"Firmware Datei ist beschädigt.\nBitte neu herunter laden von " MAKER_WEB u".";
static WCHAR s_szDe09[] = u"Firmware Upgrade fehlgeschlagen.\n Prozess wird neu gestartet.";
static WCHAR s_szDe10[] = u"Firmware Upgrade fehlgeschlagen.\nFalls das System nicht mehr gestartet werden kann,\nkontaktieren Sie bitte eine Reparaturstelle.";
static WCHAR s_szDe11[] = u"Firmware Upgrade fehlgeschlagen.\nBitte nochmals ausführen.";
static WCHAR s_szDe12[] = u"Firmware Dateien wurden nicht gelöscht.\nBitte löschen Sie die Firmware Dateien.";
static WCHAR s_szDe13[] = u"Firmware Datei wurde nicht gefunden.\n(XXXX)";
static WCHAR s_szDe14[] = u"Firmware Upgrade fehlgeschlagen.\n(XXX-XXXX)";
static WCHAR s_szDe15[] = u"Dieses Programm ist nur für TAVRO Q8 entwickelt.";
static WCHAR s_szDe16[] = u"Wrong Path";
static WCHAR s_szDe17[] = u"OK";
static WCHAR s_szDe18[] = u"Cancel";

// Hebrew
static WCHAR s_szHe00[] = u"קובץ הקושחה לא נמצא.";
static WCHAR s_szHe01[] = u"לתחילת העדכון, אנא חבר שנאי.";
static WCHAR s_szHe02[] = u"העדכון הושלם.";
static WCHAR s_szHe03[] = u"מבצע כיבוי לסיום העדכון.";
static WCHAR s_szHe04[] = u"קובץ הקושחה לא תקין.";
static WCHAR s_szHe05[] = u"לא ניתן לפתוח את קובץ הקושחה.";
static WCHAR s_szHe06[] = u"תהליך העדכון לא יתבצע.";
static WCHAR s_szHe07[] = u"עדכון נכשל - אין מספיק זיכרון.";
// This text names no web address, so the build's address settings do not affect it.
static WCHAR s_szHe08[] = u"קובץ הקושחה פגום. \nאנא הורד שנית.";
static WCHAR s_szHe09[] = u"תהליך העדכון נכשל. \nמבצע עדכון מחדש.";
static WCHAR s_szHe10[] = u"תהליך העדכון נכשל. \nבמידה והמערכת אינה עולה, יש ליצור קשר עם נותן השירות.";
static WCHAR s_szHe11[] = u"תהליך העדכון נכשל. \nאנא נסה שוב.";
static WCHAR s_szHe12[] = u"קבצי עדכון הקושחה לא נמחקו. \n אנא מחק את קבצי הקושחה.";
// The slot counts in storage order, not in screen order: the placeholder ends the array even
// though the line is laid out from right to left. Here it begins at 21 of 27 characters.
static WCHAR s_szHe13[] = u"קובץ הקושחה לא נמצא.\n(XXXX)";
static WCHAR s_szHe14[] = u"תהליך העדכון נכשל.\n(XXX-XXXX)";
static WCHAR s_szHe15[] = u"יישום זה נועד עבור TAVRO Q8 בלבד.";
static WCHAR s_szHe16[] = u"Wrong Path";
static WCHAR s_szHe17[] = u"OK";
static WCHAR s_szHe18[] = u"Cancel";

// Japanese
static WCHAR s_szJa00[] = u"ファームウエアファイルを見つけました。";
static WCHAR s_szJa01[] = u"ACアダプターを接続した後アップデートを始めてください。";
static WCHAR s_szJa02[] = u"アップデートを完了しました。";
static WCHAR s_szJa03[] = u"アップデート完了のため電源をきります。";
static WCHAR s_szJa04[] = u"間違ったファームウエアファイルです。";
static WCHAR s_szJa05[] = u"ファームウエアファイルを開くことができません。";
static WCHAR s_szJa06[] = u"ファームウエアアップデートを始めることができません。";
static WCHAR s_szJa07[] = u"ファームウエアアップデートするためのメモリ容量が不足です。";
// Takes the separate Japanese address; the other texts with an address use the general one.
static WCHAR s_szJa08[] = u"ファイル破損のため、アップデートが中止されました。\n再度" MAKER_WEB_JP u"でダウンロードしてください。";
static WCHAR s_szJa09[] = u"ファームウエアアップデートが失敗しました。\nファームウエアアップデートを再度試みます。";
static WCHAR s_szJa10[] = u"ファームウエアアップデートが失敗しました。\nシステムが起動しない場合はサポートセンターに問い合わせてください。";
static WCHAR s_szJa11[] = u"ファームウエアファイルを読み込む際問題が発生し、正常に読み込みできませんでした.\nファームウエアアップデートを再度試みてください。";
static WCHAR s_szJa12[] = u"ファームウエアファイルが削除できませんでした。\n再度削除を試みてください。";
static WCHAR s_szJa13[] = u"ファームウエアファイルを認識できません。\n(XXXX)";
static WCHAR s_szJa14[] = u"ファームウエアアップデート失敗\n(XXX-XXXX)";
static WCHAR s_szJa15[] = u"TAVRO Q8 製品ではありません。";
static WCHAR s_szJa16[] = u"Wrong Path";
static WCHAR s_szJa17[] = u"OK";
static WCHAR s_szJa18[] = u"Cancel";

// Korean
static WCHAR s_szKo00[] = u"펌웨어 파일을 찾았습니다.";
static WCHAR s_szKo01[] = u"전원 어댑터를 연결하신 후 업데이트를 시작해 주세요.";
static WCHAR s_szKo02[] = u"업데이트를 완료 하였습니다.";
static WCHAR s_szKo03[] = u"업데이트 완료를 위해 전원을 종료합니다.";
static WCHAR s_szKo04[] = u"잘못된 펌웨어 파일입니다.";
static WCHAR s_szKo05[] = u"펌웨어 파일을 열 수 없습니다.\"";
static WCHAR s_szKo06[] = u"펌웨어 업데이트를 시작할 수 없습니다.";
static WCHAR s_szKo07[] = u"펌웨어 업데이트를 위한 공간이 부족합니다.";
static WCHAR s_szKo08[] = u"펌웨어 파일이 손상되어 설치를 취소합니다.\n" MAKER_WEB u"에서 다운로드를 다시 받아야 합니다.";
static WCHAR s_szKo09[] = u"펌웨어 업데이트가 실패하였습니다.\n펌웨어 업데이트를 다시 시도하겠습니다.";
static WCHAR s_szKo10[] = u"펌웨어 업데이트가 실패하였습니다.\n시스템 부팅이 안될 경우 고객센터로 문의하여 주십시오.";
static WCHAR s_szKo11[] = u"펌웨어 파일을 읽는데 문제가 있어서 모든 구성요소를 설치하지 못하였습니다.\n펌웨어 업데이트를 다시 시도해 주십시오.";
static WCHAR s_szKo12[] = u"펌웨어 파일이 삭제되지 않았습니다.\n추후에 별도로 펌웨어 파일을 삭제해 주시기 바랍니다.";
static WCHAR s_szKo13[] = u"펌웨어 파일 확인을 할 수 없습니다.\n(XXXX)";
static WCHAR s_szKo14[] = u"펌웨어 업데이트 실패\n(XXX-XXXX)";
static WCHAR s_szKo15[] = u"TAVRO 제품이 아닙니다.";
static WCHAR s_szKo16[] = u"경로가 올바르지 않습니다.";
static WCHAR s_szKo17[] = u"확인";
static WCHAR s_szKo18[] = u"취소";

// Russian
static WCHAR s_szRu00[] = u"файл прошивки найден ";
static WCHAR s_szRu01[] = u"Подключите адаптер для начала обновления.";
static WCHAR s_szRu02[] = u"Обновление завершено";
static WCHAR s_szRu03[] = u"выключения для завершения обновления.";
static WCHAR s_szRu04[] = u"неправильная прошивка";
static WCHAR s_szRu05[] = u"Не удается открыть файл прошивки";
static WCHAR s_szRu06[] = u"не может начать обновление микропрограммы.";
static WCHAR s_szRu07[] = u"Памяти недостаточно для обновления.";
static WCHAR s_szRu08[] = u"Поврежден файл прошивки.\n Ее можно скачать по ссылке " MAKER_WEB;
static WCHAR s_szRu09[] = u"Сбой при обновлении прошивки.\n Она будет перезапустить процесс обновления.";
static WCHAR s_szRu10[] = u"Сбой при обновлении прошивки.\n Если система не запускается,";
static WCHAR s_szRu11[] = u"Сбой при обновлении прошивки.\n Пожалуйста, попробуйте снова";
static WCHAR s_szRu12[] = u"прошивки файлы не удаляются.\n удалить файл прошивки ";
static WCHAR s_szRu13[] = u"Q8 не может найти файл прошивки.\n(XXXX)";
static WCHAR s_szRu14[] = u"Сбой при обновлении прошивки.\n(XXX-XXXX)";
static WCHAR s_szRu15[] = u"Приложение не поддерживается TAVRO Q8.";
static WCHAR s_szRu16[] = u"Wrong Path";
static WCHAR s_szRu17[] = u"OK";
static WCHAR s_szRu18[] = u"Cancel";

// The position in the table is the MessageId, so the order must match the enum. A surplus entry
// fails to compile, but a forgotten one leaves a null pointer at the end without any error. The
// pointers are to writable text because a code written through the table changes the array itself.
static LPWSTR s_EnglishTable[MESSAGE_COUNT] = {
    s_szEn00, s_szEn01, s_szEn02, s_szEn03, s_szEn04,
    s_szEn05, s_szEn06, s_szEn07, s_szEn08, s_szEn09,
    s_szEn10, s_szEn11, s_szEn12, s_szEn13, s_szEn14,
    s_szEn15, s_szEn16, s_szEn17, s_szEn18,
};
static LPWSTR s_GermanTable[MESSAGE_COUNT] = {
    s_szDe00, s_szDe01, s_szDe02, s_szDe03, s_szDe04,
    s_szDe05, s_szDe06, s_szDe07, s_szDe08, s_szDe09,
    s_szDe10, s_szDe11, s_szDe12, s_szDe13, s_szDe14,
    s_szDe15, s_szDe16, s_szDe17, s_szDe18,
};
static LPWSTR s_HebrewTable[MESSAGE_COUNT] = {
    s_szHe00, s_szHe01, s_szHe02, s_szHe03, s_szHe04,
    s_szHe05, s_szHe06, s_szHe07, s_szHe08, s_szHe09,
    s_szHe10, s_szHe11, s_szHe12, s_szHe13, s_szHe14,
    s_szHe15, s_szHe16, s_szHe17, s_szHe18,
};
static LPWSTR s_JapaneseTable[MESSAGE_COUNT] = {
    s_szJa00, s_szJa01, s_szJa02, s_szJa03, s_szJa04,
    s_szJa05, s_szJa06, s_szJa07, s_szJa08, s_szJa09,
    s_szJa10, s_szJa11, s_szJa12, s_szJa13, s_szJa14,
    s_szJa15, s_szJa16, s_szJa17, s_szJa18,
};
static LPWSTR s_KoreanTable[MESSAGE_COUNT] = {
    s_szKo00, s_szKo01, s_szKo02, s_szKo03, s_szKo04,
    s_szKo05, s_szKo06, s_szKo07, s_szKo08, s_szKo09,
    s_szKo10, s_szKo11, s_szKo12, s_szKo13, s_szKo14,
    s_szKo15, s_szKo16, s_szKo17, s_szKo18,
};
// Another language needs its 19 arrays, a table like this one and a case in SelectMessageTable;
// the slots then follow from its own texts.
static LPWSTR s_RussianTable[MESSAGE_COUNT] = {
    s_szRu00, s_szRu01, s_szRu02, s_szRu03, s_szRu04,
    s_szRu05, s_szRu06, s_szRu07, s_szRu08, s_szRu09,
    s_szRu10, s_szRu11, s_szRu12, s_szRu13, s_szRu14,
    s_szRu15, s_szRu16, s_szRu17, s_szRu18,
};

// Switching language means changing this one pointer; no text is copied, so the entries live as
// long as the program.
LPWSTR* g_pMessageTable = nullptr;
// Both slots count WCHARs from the start of their entry. While they are 0, a code would overwrite
// the beginning of the message instead of its placeholder.
int g_nShortCodeSlot = 0;
int g_nLongCodeSlot = 0;

// A second call finds the same slots even after a code was written, as long as that code had the
// placeholder's length.
void SelectMessageTable()
{
    // PRIMARYLANGID drops the regional part, so one case serves all variants of a language:
    // Austrian German, 0x0C07, is reduced to 0x07, which is LANG_GERMAN.
    switch (PRIMARYLANGID(GetSystemDefaultLangID())) {
    case LANG_GERMAN:
        g_pMessageTable = s_GermanTable;
        break;
    case LANG_HEBREW:
        g_pMessageTable = s_HebrewTable;
        break;
    case LANG_JAPANESE:
        g_pMessageTable = s_JapaneseTable;
        break;
    case LANG_KOREAN:
        g_pMessageTable = s_KoreanTable;
        break;
    case LANG_RUSSIAN:
        g_pMessageTable = s_RussianTable;
        break;
    // The default guarantees that the pointer is set on every path, which the length measurements
    // below rely on.
    case LANG_ENGLISH:
    default:
        g_pMessageTable = s_EnglishTable;
        break;
    }
    // The placeholders are the last characters of their entries in every language.
    g_nShortCodeSlot = (int)wcslen(g_pMessageTable[MSG_SHORT_CODE]) - 6;
    // The English entry has 34 characters, so its slot is 24; the Korean one has 22, so its slot
    // is 12. A text shorter than ten characters would give a negative slot.
    g_nLongCodeSlot = (int)wcslen(g_pMessageTable[MSG_LONG_CODE]) - 10;
}
