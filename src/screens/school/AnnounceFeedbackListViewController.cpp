// The answer results.
#include "screens/school/AnnounceFeedbackListViewController.h"

#include "core/Tool.h"
#include "core/requests/post/PostBoolTypeResultRequest.h"
#include "core/requests/post/PostChooseTypeResultRequest.h"
#include "core/requests/post/PostHomeBoolTypeResultRequest.h"
#include "core/requests/post/PostHomeChooseTypeResultRequest.h"
#include "core/requests/post/PostHomeTextTypeResultRequest.h"
#include "core/requests/post/PostTextTypeResultRequest.h"
#include "core/session/AuthorityHelper.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "model/post/PostBoolTypeItemResponse.h"
#include "model/post/PostBoolTypeResultReseponse.h"
#include "model/post/PostChooseTypeResultResponse.h"
#include "model/post/PostOptionTypeItemResponse.h"
#include "model/post/PostTextTypeResultResponse.h"
#include "screens/school/FeedBackListCell.h"
#include "screens/school/FeedBackType.h"
#include "screens/school/SchoolScreens.h"
#include "ui/CornerRadiusViews.h"
#include "ui/ViewCategories.h"
#include "uikit/NamedImages.h"

#include <cmath>

namespace tov {

// Loads the answers to one announcement and shows them in a table, flat for free text and grouped
// under option headers for agree/disagree and vote. viewDidLoad builds the views, lays out the
// send targets and sends one request; the reply handler then fills the lists, reloads the table
// and lays the page out again. The announcement has to be set before the view loads, and the
// option lists before the reply comes, because grouping reads them then. showSelf_ starts true and
// is cleared for staff before their request goes out; the count texts and the layout both depend
// on it.
TOV_DEFINE_OBJECT(AnnounceFeedbackListViewController);

namespace {

using Custom = UIViewCustom;

// A reply of another type gives nullopt, while a matching reply with an empty list gives an empty
// Answers. acceptedAnswers relies on that difference to try one reply type after another.
template <class Reply> std::optional<AnnounceFeedbackListViewController::Answers>
feedbackListAnswersOf(const fd::Ref<QandelEntityProtocol>& reply)
{
    auto typed = std::dynamic_pointer_cast<Reply>(reply);
    if (!typed)
        return std::nullopt;
    return AnnounceFeedbackListViewController::Answers(typed->List.begin(), typed->List.end());
}

// Brings ids to one text form so that they can be compared whatever type they arrive in: the
// number 12 and the text " 12 " both become "12". Nil or null becomes an empty string, which
// groupAnswers treats as no id.
std::string feedbackListIdText(const fd::Value& id)
{
    if (id.isText())
        return std::string(NSStringTrim::trim(id.text(), " \t\r\n"));
    if (id.isNilOrNull())
        return {};
    return std::to_string(id.longLongValue());
}

// The two option types keep their id in different fields. A null option or one of another type
// gives a nil value, which ends up matching no answer.
fd::Value feedbackListOptionId(const fd::Ref<fd::Object>& option)
{
    if (auto* agreement = dynamic_cast<const PostBoolTypeItemResponseList*>(option.get()))
        return agreement->PostBoolOptionID;
    if (auto* vote = dynamic_cast<const PostOptionTypeItemResponseList*>(option.get()))
        return vote->PostOptionID;
    return {};
}

// Reads the text through PostOptionRecord; an option that is not one gets an empty text, so its
// header shows just the number.
std::string feedbackListOptionText(const fd::Ref<fd::Object>& option)
{
    if (auto* record = dynamic_cast<const PostOptionRecord*>(option.get()))
        return std::string(record->O_Content.text());
    return {};
}

} // namespace

std::vector<AnnounceFeedbackListViewController::Answers>
AnnounceFeedbackListViewController::groupAnswers(const Answers& answers, const std::vector<fd::Value>& optionIds)
{
    // One group per option id, made up front, so that groups[i] belongs to optionIds[i] even when
    // it stays empty. With ids 1 and 12 and answers "12", "1", "12", the groups hold 1 and 2
    // answers. An answer that names none of the ids lands in no group.
    std::vector<Answers> groups(optionIds.size());
    for (std::size_t i = 0; i < optionIds.size(); ++i) {
        const std::string id = feedbackListIdText(optionIds[i]);
        // Without this skip, an option with no id would collect the answers whose content is
        // empty.
        if (id.empty())
            continue;
        for (const fd::Ref<PostAnswerRecord>& answer : answers) {
            if (answer && feedbackListIdText(answer->FB_Content) == id)
                groups[i].push_back(answer);
        }
    }
    return groups;
}

double AnnounceFeedbackListViewController::textRowHeight(std::string_view answer)
{
    // Measures with the same width, font and last argument that cellForRowAtIndexPath uses for the
    // label, so change them together or the text will no longer fit its row. A measured height of
    // 61 adds 61 - 25 = 36 to the plain row.
    const double h = NSStringTrim::boundingRectWithSize(answer, {FeedBackListCell::kContentWidth, 1000},
                                                        gfx::Font::systemFont(15), 8)
                         .height;
    // A one-line answer fits the plain row.
    if (h > 25)
        return FeedBackListCell::RowHeight() + (h - 25);
    return FeedBackListCell::RowHeight();
}

void AnnounceFeedbackListViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    school::showNav(*this, "详细信息");
    // The views must exist before the next three calls, which use them. BindSendObj already runs a
    // layout while showSelf_ is true, so the send targets stay hidden until a staff reply lays the
    // page out again.
    buildViews();
    setMainSubView(mainView_);
    BindSendObj();
    GetDataSource();
}

void AnnounceFeedbackListViewController::buildViews()
{
    view().setBackgroundColor(ui::Color::hex(0xebebf1));
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, Tool::getMainViewHeight()}});
    sendTargetView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 72}});
    sendTargetView_->setBackgroundColor(ui::Color::white());
    mainView_->addSubview(sendTargetView_);
    lblCount_ = fd::make<ui::UILabel>(ui::Rect{{15, 7}, {290, 24}});
    lblCount_->setFont(gfx::Font::systemFont(15));
    lblCount_->setTextColor(ui::Color::hex(0x3b3b3b));
    mainView_->addSubview(lblCount_);
    imageLine_ = fd::make<ui::UIImageView>(ui::Rect{{0, 31}, {320, 1}});
    imageLine_->setImage(Tool::imageWithColor(Tool::StringToRGBColor("#d9d9d9")));
    mainView_->addSubview(imageLine_);
    tableView_ = fd::make<ui::UITableView>(ui::Rect{{0, 32}, {320, 100}});
    tableView_->setBackgroundColor(ui::Color::clear());
    tableView_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    // The controller owns the table, so the table gets weak references back; strong ones would
    // keep both alive for good.
    tableView_->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    tableView_->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    Tool::setExtraCellLineHidden(*tableView_);
    mainView_->addSubview(tableView_);
}

// Turns the comma-separated send description into a grid of buttons, then sets the height of the
// strip that holds them, which the staff layout builds on.
void AnnounceFeedbackListViewController::BindSendObj()
{
    double x = 15;
    double y = 30;
    const std::string desc(data_ ? data_->P_SendDesc.text() : std::string_view());
    std::vector<std::string> pieces;
    // Cuts at each comma and ends after the piece that has no comma behind it. "a,,b" gives "a",
    // "" and "b"; an empty description, or no announcement, gives a single empty piece.
    for (std::size_t start = 0;;) {
        const std::size_t comma = desc.find(',', start);
        pieces.push_back(desc.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (NSStringTrim::isNull(fd::Value(pieces[i])))
            continue;
        auto button = fd::make<CornerRadiusButton>(ui::Rect{{x, y}, {65, 32}});
        button->setTitle(pieces[i], ui::UIControlState::Normal);
        button->titleLabel().setFont(gfx::Font::systemFont(15));
        button->setTitleColor(ui::Color::white(), ui::UIControlState::Normal);
        button->setBackgroundColor(ui::Color::rgb(0, 155 / 255.0, 230 / 255.0));
        sendTargetView_->addSubview(button);
        // Buttons are 65 wide with a gap of 10, so a row starts them at 15, 90, 165 and 240. After
        // the fourth, x is 315 and past 245, which wraps to the next row; after the third it is
        // 240 and does not.
        x += 75;
        // The last piece never starts an empty row.
        if (x > 245 && i + 1 < pieces.size()) {
            y += 42;
            x = 15;
        }
    }
    // One row leaves y at 30 and the height at 72, the same as in buildViews; a second row makes
    // it 72 + 42 = 114.
    Custom::setHeight(*sendTargetView_, y + 42);
    sizeToFit();
}

// Picks one request from the user's rights and the kind of announcement. The staff requests send
// the post id alone, the family ones add the user id. With no announcement, neither right or
// another kind, nothing is sent.
void AnnounceFeedbackListViewController::GetDataSource()
{
    if (!data_)
        return;
    const fd::Ref<UserLoginResponseObj> user = school::currentUser();
    const FeedBackType type = feedBackTypeOf(data_->P_FeedBackType);
    const fd::Value postId = data_->PostID;
    // The reply may come after the screen is gone. The weak reference lets it be dropped then, and
    // the pending request does not keep the screen alive.
    fd::Weak<AnnounceFeedbackListViewController> weak = fd::weakAs<AnnounceFeedbackListViewController>(this);
    using Handler = void (AnnounceFeedbackListViewController::*)(const QandelResult&);
    auto to = [weak](Handler handler) {
        return [weak, handler](const QandelResult& result) {
            if (auto self = weak.lock())
                ((*self).*handler)(result);
        };
    };
    using Screen = AnnounceFeedbackListViewController;
    // The teaching right is tested first, so an account with both rights gets the full list.
    if (AuthorityHelper::checkTeachRight(user->Roles)) {
        // Has to be cleared before the request, since the reply handlers read it for the counts
        // and for the layout.
        showSelf_ = false;
        if (type == FeedBackType::Text)
            PostTextTypeResultRequest::Instance()->PostTextTypeResult(to(&Screen::PostTextTypeResultResponse), postId);
        else if (type == FeedBackType::Bool)
            PostBoolTypeResultRequest::Instance()->PostBoolTypeResult(to(&Screen::PostBoolTypeResultResponse), postId);
        else if (type == FeedBackType::Vote)
            PostChooseTypeResultRequest::Instance()->PostChooseTypeResult(to(&Screen::PostChooseTypeResultResponse),
                                                                          postId);
        return;
    }
    if (!AuthorityHelper::checkStudentRight(user->Roles))
        return;
    if (type == FeedBackType::Text)
        PostHomeTextTypeResultRequest::Instance()->PostHomeTextTypeResult(to(&Screen::PostHomeTextTypeResultResponse),
                                                                          postId, user->UserID);
    else if (type == FeedBackType::Bool)
        PostHomeBoolTypeResultRequest::Instance()->PostHomeBoolTypeResult(to(&Screen::PostHomeBoolTypeResultResponse),
                                                                          postId, user->UserID);
    else if (type == FeedBackType::Vote)
        PostHomeChooseTypeResultRequest::Instance()->PostHomeChooseTypeResult(
            to(&Screen::PostHomeChooseTypeResultResponse), postId, user->UserID);
}

// Returns nullopt when handleMessage turns the reply down, and the callers then leave the lists
// and the table as they are. An empty Answers means something else: the reply was accepted but
// holds no answers.
std::optional<AnnounceFeedbackListViewController::Answers>
AnnounceFeedbackListViewController::acceptedAnswers(const QandelResult& result)
{
    // Comes before the check so that the progress display also goes away when the reply is turned
    // down.
    QandeliOSUtil::hideHUD();
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return std::nullopt;
    if (auto answers = feedbackListAnswersOf<tov::PostTextTypeResultResponse>(*result))
        return answers;
    if (auto answers = feedbackListAnswersOf<tov::PostBoolTypeResultReseponse>(*result))
        return answers;
    if (auto answers = feedbackListAnswersOf<tov::PostChooseTypeResultResponse>(*result))
        return answers;
    // An accepted reply of none of the three types counts as zero answers, not as a failure.
    return Answers{};
}

void AnnounceFeedbackListViewController::showCount()
{
    // Counts the answer records received, not the grouped ones, so an answer that matches no
    // option is still included. In the family view the label stays without text.
    if (!showSelf_)
        lblCount_->setText("参加反馈" + std::to_string(arrData_.size()) + "人");
}

void AnnounceFeedbackListViewController::textAnswers(const QandelResult& result, Shown shown)
{
    std::optional<Answers> answers = acceptedAnswers(result);
    if (!answers)
        return;
    // Someone who has not answered gets a notice in place of an empty table. For staff an empty
    // list goes on, so that the count shows 0.
    if (shown == Shown::Own && answers->empty()) {
        QandeliOSUtil::showTextHUD("没有您的反馈信息", viewRef());
        sizeToFit();
        return;
    }
    arrData_ = std::move(*answers);
    showCount();
    tableView_->reloadData();
    // Comes after arrData_ is filled, because the staff layout adds up the heights of these
    // answers.
    sizeToFit();
}

void AnnounceFeedbackListViewController::optionAnswers(const QandelResult& result, Shown shown, bool vote)
{
    std::optional<Answers> answers = acceptedAnswers(result);
    if (!answers)
        return;
    if (shown == Shown::Own && answers->empty()) {
        QandeliOSUtil::showTextHUD("没有您的反馈信息", viewRef());
        BindHeadView();
        return;
    }
    arrData_ = std::move(*answers);
    // The vote flag picks the source options here and the matching pair of shown lists below; all
    // of these must be of the same kind for the indexes to agree.
    const Options& options = vote ? optionTypeItemData_ : boolTypeItemData_;
    std::vector<fd::Value> ids;
    for (const auto& option : options)
        ids.push_back(feedbackListOptionId(option));
    std::vector<Answers> grouped = groupAnswers(arrData_, ids);
    Options& shownOptions = vote ? arrSeletedOptionTypeItem_ : arrSeletedBoolTypeItem_;
    std::vector<Answers>& shownGroups = vote ? arrSeletedOptionTypeItemData_ : arrSeletedBoolTypeItemData_;
    // Options nobody chose are left out. Option and group are added together, so one index serves
    // both lists: with 2, 0 and 3 answers, the first and third options become sections 0 and 1.
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (grouped[i].empty())
            continue;
        shownOptions.push_back(options[i]);
        shownGroups.push_back(std::move(grouped[i]));
    }
    showCount();
    tableView_->reloadData();
    // The headers are made from the lists just filled, so this must come after the loop. It also
    // reloads the table and lays the page out.
    BindHeadView();
}

void AnnounceFeedbackListViewController::PostTextTypeResultResponse(const QandelResult& result)
{
    textAnswers(result, Shown::All);
}

void AnnounceFeedbackListViewController::PostHomeTextTypeResultResponse(const QandelResult& result)
{
    textAnswers(result, Shown::Own);
}

void AnnounceFeedbackListViewController::PostBoolTypeResultResponse(const QandelResult& result)
{
    optionAnswers(result, Shown::All, false);
}

void AnnounceFeedbackListViewController::PostHomeBoolTypeResultResponse(const QandelResult& result)
{
    optionAnswers(result, Shown::Own, false);
}

void AnnounceFeedbackListViewController::PostChooseTypeResultResponse(const QandelResult& result)
{
    optionAnswers(result, Shown::All, true);
}

void AnnounceFeedbackListViewController::PostHomeChooseTypeResultResponse(const QandelResult& result)
{
    optionAnswers(result, Shown::Own, true);
}

// Makes new headers from the shown options and gives each its index as section number. That number
// is the link from a tapped header to its group, so the headers must be rebuilt whenever the shown
// lists change. Free text gets no headers.
void AnnounceFeedbackListViewController::BindHeadView()
{
    headViewArray_.clear();
    const FeedBackType type = feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value());
    if (type == FeedBackType::Bool || type == FeedBackType::Vote) {
        const bool vote = type == FeedBackType::Vote;
        const Options& shownOptions = vote ? arrSeletedOptionTypeItem_ : arrSeletedBoolTypeItem_;
        const std::vector<Answers>& shownGroups = vote ? arrSeletedOptionTypeItemData_ : arrSeletedBoolTypeItemData_;
        for (std::size_t i = 0; i < shownOptions.size(); ++i) {
            auto head = fd::make<FeedBackListHeadView>();
            head->setDelegate(fd::weakAs<FeedBackListHeadViewDelegate>(this));
            head->setSection(static_cast<int>(i));
            // Numbers run over the shown options from 1, so they skip no number when an unanswered
            // option is left out.
            head->lblTitle().setText(std::to_string(i + 1) + "、" + feedbackListOptionText(shownOptions[i]));
            if (!showSelf_)
                head->lblCount().setText(std::to_string(shownGroups[i].size()) + "人");
            headViewArray_.push_back(head);
        }
    }
    tableView_->reloadData();
    sizeToFit();
}

// Called with the header that was tapped. An open one closes its section; a closed one becomes the
// current section, and reset() opens it and closes the others.
void AnnounceFeedbackListViewController::selectedWith(FeedBackListHeadView& view)
{
    if (view.open()) {
        for (const auto& head : headViewArray_)
            head->setOpen(false);
        // The page keeps its height until the next opening.
        tableView_->reloadData();
        return;
    }
    currentSection_ = view.section();
    reset();
}

void AnnounceFeedbackListViewController::reset()
{
    // Comparing every header with currentSection_ keeps at most one open, which sizeToFit counts
    // on when it works out the table's height.
    for (const auto& head : headViewArray_)
        head->setOpen(head->section() == currentSection_);
    // The row counts depend on the open flags, so the table is reloaded after they change, and the
    // page height follows.
    tableView_->reloadData();
    sizeToFit();
}

// Has two layouts. In the family view the table fills what is left of the main view and scrolls
// itself. In the staff view the table grows to its full content and the page scrolls instead.
// Views are placed from top to bottom because each position is read from the bottom of the view
// above.
void AnnounceFeedbackListViewController::sizeToFit()
{
    if (showSelf_) {
        sendTargetView_->setHidden(true);
        Custom::setTop(*lblCount_, 7);
        Custom::setTop(*imageLine_, Custom::bottom(lblCount_.get()));
        Custom::setTop(*tableView_, Custom::bottom(imageLine_.get()) + 1);
        Custom::setHeight(*tableView_, Custom::height(mainView_.get()) - Custom::top(tableView_.get()));
        tableView_->setScrollEnabled(true);
        return;
    }
    sendTargetView_->setHidden(false);
    // With one row of send targets, 72 high, the label goes to 77, the line to 101 and the table
    // to 107.
    Custom::setTop(*lblCount_, Custom::bottom(sendTargetView_.get()) + 5);
    Custom::setTop(*imageLine_, Custom::bottom(lblCount_.get()));
    Custom::setTop(*tableView_, Custom::bottom(imageLine_.get()) + 5);
    // The page scrolls, not the table.
    tableView_->setScrollEnabled(false);
    const FeedBackType type = feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value());
    if (type == FeedBackType::Text) {
        double height = 0;
        // Uses the same row height as heightForRowAtIndexPath, and cuts the running total to a
        // whole number after each row: two rows of 60.5 give 60, then 120.
        for (const auto& answer : arrData_)
            height = std::floor(height + textRowHeight(answer ? answer->FB_Content.text() : std::string_view()));
        Custom::setHeight(*tableView_, height);
    } else if (type == FeedBackType::Bool || type == FeedBackType::Vote) {
        std::size_t openRows = 0;
        const std::vector<Answers>& shownGroups = groups();
        for (const auto& head : headViewArray_) {
            if (head->open() && static_cast<std::size_t>(head->section()) < shownGroups.size())
                openRows = shownGroups[static_cast<std::size_t>(head->section())].size();
        }
        // Headers always count, rows just for the open section: three headers with one open on 4
        // answers need 4 row heights plus 3 header heights. This must agree with the heights the
        // delegate methods return, as the table does not scroll here.
        Custom::setHeight(*tableView_,
                          static_cast<double>(openRows) * FeedBackListCell::RowHeight() +
                              static_cast<double>(headViewArray_.size()) * FeedBackListHeadView::RowHeight());
    }
    // Follows the table's final height; the scroll view's content size is then taken from the
    // resized main view.
    Custom::setHeight(*mainView_, Custom::bottom(tableView_.get()) + 5);
    mainScrollView()->setContentSize(mainView_->frame().size);
}

// Any kind other than a vote gets the agree/disagree groups, free text included, so callers that
// handle free text test for it first.
const std::vector<AnnounceFeedbackListViewController::Answers>& AnnounceFeedbackListViewController::groups() const
{
    const bool vote = feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value()) == FeedBackType::Vote;
    return vote ? arrSeletedOptionTypeItemData_ : arrSeletedBoolTypeItemData_;
}

int AnnounceFeedbackListViewController::numberOfSectionsInTableView(ui::UITableView&)
{
    const FeedBackType type = feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value());
    if (type == FeedBackType::Text)
        return 1;
    // Groups and headers are filled at different moments, and optionAnswers reloads the table
    // between the two. The smaller size keeps each section backed by both.
    if (type == FeedBackType::Bool || type == FeedBackType::Vote)
        return static_cast<int>(std::min(groups().size(), headViewArray_.size()));
    return 0;
}

int AnnounceFeedbackListViewController::numberOfRowsInSection(ui::UITableView&, int section)
{
    const FeedBackType type = feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value());
    if (type == FeedBackType::Text)
        return static_cast<int>(arrData_.size());
    const auto index = static_cast<std::size_t>(section);
    // A closed section reports no rows, which is how it folds. A negative section becomes a huge
    // index in the cast and is caught by the same bounds tests.
    if (index >= headViewArray_.size() || index >= groups().size() || !headViewArray_[index]->open())
        return 0;
    return static_cast<int>(groups()[index].size());
}

// Free text is looked up by row alone, the other kinds by section and then row. The pointer is
// borrowed from the lists and must not be kept past a change to them; it is null for an index out
// of range or an empty entry.
const PostAnswerRecord* AnnounceFeedbackListViewController::answerAt(ui::IndexPath indexPath) const
{
    const auto row = static_cast<std::size_t>(indexPath.row);
    if (feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value()) == FeedBackType::Text)
        return row < arrData_.size() ? arrData_[row].get() : nullptr;
    const auto section = static_cast<std::size_t>(indexPath.section);
    if (section >= groups().size() || row >= groups()[section].size())
        return nullptr;
    return groups()[section][row].get();
}

fd::Ref<ui::UITableViewCell> AnnounceFeedbackListViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                                       ui::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<FeedBackListCell>(
        table.dequeueReusableCellWithIdentifier(FeedBackListCell::kReuseIdentifier));
    if (!cell)
        cell = fd::make<FeedBackListCell>();
    cell->setBackgroundColor(ui::Color::clear());
    // Rows show no highlight, yet a tap still reaches didSelectRowAtIndexPath.
    cell->setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    cell->setAccessoryType(ui::UITableViewCellAccessoryType::None);
    const PostAnswerRecord* answer = answerAt(indexPath);
    if (!answer)
        return cell;
    Tool::setImageWithCache(answer->U_Avatar.text(), std::static_pointer_cast<ui::UIView>(cell->imageHead().ref()),
                            ui::NamedImages::named("班级"));
    cell->lblName().setText(std::string(answer->U_CName.text()));
    if (feedBackTypeOf(data_->P_FeedBackType) == FeedBackType::Text) {
        cell->lblContent().setAttributedText(
            NSStringTrim::attributedStringFromStingWithFont(answer->FB_Content.text(), gfx::Font::systemFont(15), 8));
        // A reused cell may still have the label size of a longer or shorter answer, so the label
        // is fitted again to this text.
        const gfx::Size fits = cell->lblContent().sizeThatFits({FeedBackListCell::kContentWidth, 1000});
        Custom::setSize(cell->lblContent(), {FeedBackListCell::kContentWidth, fits.height});
    } else {
        // Clears what a reused cell may carry. In a grouped list the header already names the
        // option, so the row needs just the person.
        cell->lblContent().setAttributedText(std::nullopt);
        cell->lblContent().setText("");
    }
    return cell;
}

double AnnounceFeedbackListViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    // Grouped rows have one fixed height, and sizeToFit multiplies by that same value.
    if (feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value()) != FeedBackType::Text)
        return FeedBackListCell::RowHeight();
    const PostAnswerRecord* answer = answerAt(indexPath);
    return textRowHeight(answer ? answer->FB_Content.text() : std::string_view());
}

double AnnounceFeedbackListViewController::heightForHeaderInSection(ui::UITableView&, int section)
{
    // Free text has no headers. viewForHeaderInSection makes the same test, so a section has a
    // height exactly when it has a view.
    if (feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value()) == FeedBackType::Text ||
        static_cast<std::size_t>(section) >= headViewArray_.size())
        return 0;
    return FeedBackListHeadView::RowHeight();
}

fd::Ref<ui::UIView> AnnounceFeedbackListViewController::viewForHeaderInSection(ui::UITableView&, int section)
{
    if (feedBackTypeOf(data_ ? data_->P_FeedBackType : fd::Value()) == FeedBackType::Text ||
        static_cast<std::size_t>(section) >= headViewArray_.size())
        return nullptr;
    // Hands out the kept header, not a new one, so its open flag survives a reload.
    return headViewArray_[static_cast<std::size_t>(section)];
}

void AnnounceFeedbackListViewController::didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    // A row with no answer record behind it does nothing when tapped.
    if (const PostAnswerRecord* answer = answerAt(indexPath))
        school::showProfile(navigationController(), answer->FB_UserID);
}

} // namespace tov
