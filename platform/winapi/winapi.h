/*
 * Declares the USER and GDI types, constants, macros and functions the program calls, under their
 * Windows spellings, for hosts without Windows. Handles are pointers to structs that are declared
 * and never defined, so each handle kind is a distinct type that callers cannot dereference; the
 * implementation turns its own objects or counters into them. The packing macros carry
 * coordinates, key flags and button states in message parameters. Input, paint and queue code rely
 * on the exact message numbers and the spacing between them.
 */
#pragma once

// The part of the Windows window-system API (USER and GDI) that the program
// and its framework use, with the real names, signatures and constant values,
// for hosts that have no Windows. The implementation is ours (the sources
// beside this header) and draws through the rasteriser onto whichever screen
// the host chose at start-up.

#if defined(BLINKORB_LAYER) && BLINKORB_LAYER < BLINKORB_LAYER_WINAPI
#error "the Windows API is included from a layer below it"
#endif

#include <cstdint>

using BOOL = int;
using BYTE = unsigned char;
using WORD = unsigned short;
using UINT = unsigned int;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using ATOM = WORD;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

#define WINAPI
#define CALLBACK
#define TRUE 1
#define FALSE 0

struct HWND__;
struct HDC__;
struct HINSTANCE__;
struct HCURSOR__;
struct HBRUSH__;
struct HICON__;
struct HMENU__;
using HWND = HWND__*;
using HDC = HDC__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HCURSOR = HCURSOR__*;
using HBRUSH = HBRUSH__*;
using HICON = HICON__*;
using HMENU = HMENU__*;

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// time is the screen clock cut to 32 bits. pt is the pointer in screen coordinates for mouse
// messages and zero for others.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// Fields run height, width, top, left, the reverse of CreateWindowExA's arguments, which fills
// them from the clamped placement.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCTA = CREATESTRUCTA*;

// BeginPaint zeroes the whole structure, so fRestore, fIncUpdate and the reserved bytes stay zero.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SETCURSOR 0x0020
#define WM_DISPLAYCHANGE 0x007E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
// Queued messages from here through WM_MBUTTONDBLCLK get WM_SETCURSOR sent as they are taken.
#define WM_MOUSEMOVE 0x0200
// Each button's up is its down plus one and its double click its down plus two, which input
// delivery computes rather than looks up.
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
// Just past that range, so a wheel message sets no cursor.
#define WM_MOUSEWHEEL 0x020A
#define WM_USER 0x0400

// Matched with the low four bits of wParam masked off.
#define SC_CLOSE 0xF060
#define HTCLIENT 1
#define WHEEL_DELTA 120

// Keystroke messages' flags, in the high word of lParam.
#define KF_ALTDOWN 0x2000
#define KF_REPEAT 0x4000
#define KF_UP 0x8000

// Mouse-message key state.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
// A mouse message's wParam ORs the held buttons' flags: left and middle held gives 0x0011.
#define MK_MBUTTON 0x0010

// Virtual keys the window system itself looks at.
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_F4 0x73
#define VK_F10 0x79

// Metrics, show commands, styles.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SW_HIDE 0
#define SW_SHOW 5
#define WS_POPUP 0x80000000L
// CreateWindowExA shows a window at once when this bit is set.
#define WS_VISIBLE 0x10000000L
// Raise keeps such a window above every window without it.
#define WS_EX_TOPMOST 0x00000008L
// Without it, a class's windows see a quick second click as another button-down.
#define CS_DBLCLKS 0x0008

// Raster operations.
#define R2_NOT 6
// Each new paint context starts with this, and under it nothing is drawn.
#define R2_COPYPEN 13

// Keeps only the low 16 bits: 0x12345 gives the pointer value 0x2345. IS_INTRESOURCE holds for any
// pointer value below 0x10000, and class lookup refuses such names.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<UINT_PTR>(p) >> 16) == 0)
// LoadCursorA recognises this by its pointer value and never reads through it.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define LOWORD(l) (static_cast<WORD>(static_cast<UINT_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<UINT_PTR>(l) >> 16) & 0xffff))
// Sign-extends the 16-bit half: a low word of 0xFFFB gives -5.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
// Each half is cut to 16 bits: MAKELPARAM(-5, 3) gives 0x0003FFFB. Going through an unsigned
// 32-bit value keeps a set top bit positive where LPARAM is 64 bits wide.
#define MAKELPARAM(l, h)                                                                           \
    (static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(l) |                                 \
                                            (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
// The same packing, as a WPARAM.
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELPARAM(l, h))))

// USER.
int WINAPI GetSystemMetrics(int nIndex);
// With no class and a title no window here has, the result may name no window of this program.
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass);
BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, WNDCLASSA* lpWndClass);
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam);
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);
BOOL WINAPI IsWindowVisible(HWND hWnd);
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL WINAPI UpdateWindow(HWND hWnd);
HWND WINAPI GetFocus();
HWND WINAPI GetActiveWindow();
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
HCURSOR WINAPI SetCursor(HCURSOR hCursor);
// For a null window, nIDEvent is ignored and a fresh id is returned. Periods under 10 are raised
// to 10.
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int nExitCode);
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg);
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect);
BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
HDC WINAPI GetDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// GDI.
int WINAPI SetROP2(HDC hdc, int rop2);
BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL WINAPI LineTo(HDC hdc, int x, int y);
