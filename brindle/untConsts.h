/*
 * Holds the wording as shared QString constants, so that code such as UntMain.cpp passes a name to
 * ShowError or AskYesNo and carries no text itself. Being inline, each constant is a single object
 * across the program however many sources include it.
 */
#pragma once

// The library's own texts: captions, result messages and progress steps.

#include <QString>

namespace brindle
{
inline const QString kErrorBoxCaption = QStringLiteral("错误信息");

// These six stand in the order of the failure codes 200 to 205 of UpdaterCode, from kConnectFailed
// to kDownloadFailed.
inline const QString kMsgConnectFailed = QStringLiteral("数据库连接失败");
inline const QString kMsgZipFailed = QStringLiteral("压缩文件出错");
inline const QString kMsgClearFailed = QStringLiteral("清除旧的更新文件出错");
inline const QString kMsgStoreFailed = QStringLiteral("更新文件出错");
inline const QString kMsgUnzipFailed = QStringLiteral("解压文件出错");
inline const QString kMsgDownloadFailed = QStringLiteral("下载更新文件出错");

inline const QString kStepFailure = QStringLiteral("设置更新文件错误");
inline const QString kStepDbInit = QStringLiteral("数据库初始操作");
inline const QString kStepConnecting = QStringLiteral("正在连接到数据库……");
inline const QString kStepConnected = QStringLiteral("连接成功");
inline const QString kStepDbInitDone = QStringLiteral("数据库初始操作完成");
inline const QString kStepClearing = QStringLiteral("正在清除旧的更新文件……");
inline const QString kStepCleared = QStringLiteral("清除完成");
inline const QString kStepStoring = QStringLiteral("将最新的更新文件更新到数据库……");
inline const QString kStepOverall = QStringLiteral("总进度……");
// The text ends in a space, which keeps anything appended to it apart.
inline const QString kStepZipping = QStringLiteral("正在压缩文件 ");
inline const QString kStepZipped = QStringLiteral("压缩完毕");
inline const QString kStepStoringFile = QStringLiteral("更新文件 ");
inline const QString kStepDeletingTemp = QStringLiteral("删除临时文件……");
inline const QString kStepDone = QStringLiteral("完成更新文件设置操作");
inline const QString kStepChecking = QStringLiteral("检查并更新文件");
inline const QString kStepCheckingFile = QStringLiteral("正在检查文件版本 ");
inline const QString kStepFileChecked = QStringLiteral("文件检查完毕");
inline const QString kStepDownloading = QStringLiteral("下载最新的更新文件 ");
inline const QString kStepUnzipping = QStringLiteral("正在解压缩文件 ");

// UpdateClientFiles asks this when DownloadFiles sets appServerDown; answering No queues a quit of
// the calling application.
inline const QString kAskReconfigureAppSvr =
    QStringLiteral("应用服务器端的Borland Sorket Server 没有启动，是否重新配置应用服务器？");
} // namespace brindle
