// Put before every source of the GTK-free shell core (see CMakeLists.txt here). The core is built
// without GTK's include folders, so it cannot include GTK; the type names below are poisoned as
// well, so that it cannot declare them on its own either (a forward declaration of GtkWindow, say).
// They are the backend's vocabulary: the GTK, GDK, WebKit and JavaScriptCore types that
// src/shell/gtk/ works with. The core reaches the window through AppHandle's opaque handle.
#pragma once

#pragma GCC poison GtkWidget GtkWindow GtkDialog GtkNativeDialog GtkFileChooser GtkFileChooserNative
#pragma GCC poison GtkFileChooserAction GtkFileFilter GtkMessageType
#pragma GCC poison GdkDisplay GdkEvent GdkEventKey GdkFrameClock GdkDragContext GdkDragAction GdkPixbuf
#pragma GCC poison WebKitWebView WebKitWebContext WebKitSettings WebKitUserContentManager
#pragma GCC poison WebKitUserScript WebKitScriptMessageReply WebKitURISchemeRequest
#pragma GCC poison WebKitURISchemeResponse WebKitSecurityManager WebKitPolicyDecision
#pragma GCC poison WebKitPolicyDecisionType WebKitNavigationAction WebKitLoadEvent
#pragma GCC poison WebKitAutomationSession WebKitApplicationInfo WebKitContextMenu
#pragma GCC poison WebKitContextMenuAction WebKitContextMenuItem WebKitHitTestResult
#pragma GCC poison WebKitWebProcessTerminationReason JSCContext JSCValue
